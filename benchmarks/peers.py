"""The alternatives a user would reach for, each wrapped the way a user would.

Every peer is built from (keyword, clean_name) pairs and offers:
  spans(text)          -> [(clean_name, start, end)] at whole-word positions
  replace(text)        -> text with each chosen match replaced by its clean name
  spans_list(texts)    -> [spans(t) for t in texts]
Folded mode casefolds keywords and text (str.casefold, inside the timed call),
so spans of folded peers index the casefolded text; for this corpus that is
almost always the same length as the original.

The whole-word check the automaton peers use is the one a user would write:
the characters just before and after a match are not alphanumeric. The regex
peers use \\b. The token trie splits text into word tokens with a regex and
walks a dict-of-dicts trie, taking the longest keyword at each token.
"""

from __future__ import annotations

import re

# Token regex of the plain Python trie: letters/digits, with inner apostrophes.
TOKEN = re.compile(r"\w+(?:'\w+)*")
_END = ""  # the trie key that marks "a keyword ends here" (never a token)


def _fold_pairs(pairs, folded: bool) -> dict[str, str]:
    """keyword (casefolded in folded mode) -> clean name; later pairs win."""
    if folded:
        return {kw.casefold(): clean for kw, clean in pairs}
    return dict(pairs)


def _choose_non_overlapping(spans):
    """Leftmost-longest, non-overlapping subset of spans, in text order."""
    chosen = []
    last_end = -1
    for span in sorted(spans, key=lambda s: (s[1], -s[2])):
        if span[1] >= last_end:
            chosen.append(span)
            last_end = span[2]
    return chosen


def _splice(text: str, spans) -> str:
    """text with each (clean, start, end) in spans (ordered, disjoint) replaced."""
    pieces = []
    at = 0
    for clean, start, end in spans:
        pieces.append(text[at:start])
        pieces.append(clean)
        at = end
    pieces.append(text[at:])
    return "".join(pieces)


class Peer:
    name = "peer"
    folded = False

    def spans_list(self, texts):
        spans = self.spans
        return [spans(t) for t in texts]

    def replace(self, text: str) -> str:
        if self.folded:
            text = text.casefold()
        return _splice(text, _choose_non_overlapping(self._spans_in(text)))

    def spans(self, text: str):
        return self._spans_in(text.casefold() if self.folded else text)


class PyAhoCorasick(Peer):
    """pyahocorasick Automaton, iter() over all matches plus the whole-word check."""

    name = "pyahocorasick"

    def __init__(self, pairs, folded: bool):
        import ahocorasick

        self.folded = folded
        self.automaton = ahocorasick.Automaton()
        for key, clean in _fold_pairs(pairs, folded).items():
            self.automaton.add_word(key, (len(key), clean))
        self.automaton.make_automaton()

    def _spans_in(self, text: str):
        out = []
        n = len(text)
        for last, (length, clean) in self.automaton.iter(text):
            start = last - length + 1
            end = last + 1
            if (start == 0 or not text[start - 1].isalnum()) and (
                end == n or not text[end].isalnum()
            ):
                out.append((clean, start, end))
        return out


class AhoCorasickRs(Peer):
    """ahocorasick-rs, overlapping matches (so none is hidden) plus the whole-word check."""

    name = "ahocorasick-rs"

    def __init__(self, pairs, folded: bool):
        import ahocorasick_rs

        self.folded = folded
        table = _fold_pairs(pairs, folded)
        self.cleans = list(table.values())
        self.automaton = ahocorasick_rs.AhoCorasick(
            list(table.keys()), matchkind=ahocorasick_rs.MATCHKIND_STANDARD)

    def _spans_in(self, text: str):
        out = []
        n = len(text)
        cleans = self.cleans
        for index, start, end in self.automaton.find_matches_as_indexes(text, overlapping=True):
            if (start == 0 or not text[start - 1].isalnum()) and (
                end == n or not text[end].isalnum()
            ):
                out.append((cleans[index], start, end))
        return out


class RegexAlternation(Peer):
    r"""One \b(?:k1|k2|...)\b alternation, longest keywords first, with re or regex."""

    def __init__(self, pairs, folded: bool, module_name: str):
        import importlib

        module = importlib.import_module(module_name)
        self.name = module_name
        self.folded = folded
        self.table = _fold_pairs(pairs, folded)
        flags = 0
        if folded:
            flags = module.IGNORECASE | (module.FULLCASE if module_name == "regex" else 0)
        alternation = "|".join(map(re.escape, sorted(self.table, key=len, reverse=True)))
        self.pattern = module.compile(r"\b(?:" + alternation + r")\b", flags)

    def _key(self, match_text: str) -> str:
        return match_text.casefold() if self.folded else match_text

    def spans(self, text: str):
        table, key = self.table, self._key
        return [(table.get(key(m.group()), m.group()), m.start(), m.end())
                for m in self.pattern.finditer(text)]

    def replace(self, text: str) -> str:
        table, key = self.table, self._key
        return self.pattern.sub(lambda m: table.get(key(m.group()), m.group()), text)


class TokenTrie(Peer):
    """Plain Python: regex tokens, dict-of-dicts trie, longest keyword per token."""

    name = "token trie"

    def __init__(self, pairs, folded: bool):
        self.folded = folded
        self.root: dict = {}
        for key, clean in _fold_pairs(pairs, folded).items():
            node = self.root
            for token in TOKEN.findall(key):
                node = node.setdefault(token, {})
            node[_END] = clean

    def _spans_in(self, text: str):
        words, starts, ends = [], [], []
        for m in TOKEN.finditer(text):
            words.append(m.group())
            starts.append(m.start())
            ends.append(m.end())
        root = self.root
        out = []
        count = len(words)
        i = 0
        while i < count:
            node = root.get(words[i])
            if node is None:
                i += 1
                continue
            best = None
            j = i
            while True:
                clean = node.get(_END)
                if clean is not None:
                    best = (clean, j)
                j += 1
                if j == count:
                    break
                node = node.get(words[j])
                if node is None:
                    break
            if best is None:
                i += 1
            else:
                out.append((best[0], starts[i], ends[best[1]]))
                i = best[1] + 1
        return out

    def replace(self, text: str) -> str:
        if self.folded:
            text = text.casefold()
        return _splice(text, self._spans_in(text))


def available() -> dict[str, str]:
    """Peer name -> why it is missing, for peers whose module does not import."""
    missing = {}
    for name, module in (("pyahocorasick", "ahocorasick"), ("ahocorasick-rs", "ahocorasick_rs"),
                         ("regex", "regex")):
        try:
            __import__(module)
        except ImportError as exc:
            missing[name] = str(exc)
    return missing
