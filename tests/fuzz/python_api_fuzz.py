"""Fuzzes the Python API with atheris: each input is a processor's life, a
random constructor call then a random sequence of calls of every member with
valid, invalid and odd arguments, iterables that fail, re-enter the
processor or are interrupted, and texts with lone surrogates; removals and
the listing of keywords; copies, pickles, and saves and dumps loaded back
(read, mapped, or from a buffer copied or held in place), and states (hostile ones too) handed to __setstate__.

A model predicts each call: which documented exception it raises (TypeError,
ValueError, UnicodeEncodeError, RuntimeError; an iterable's own exception
passes unchanged) or that it succeeds, and which keywords it stores or removes. After
every call `len` must equal the number of accepted additions that remain; every span
must slice the text to a stored keyword (compared under str.casefold() in
the default mode) reported with one of that keyword's clean names; the
plain and list members must agree with the span member; the replacement
must be the leftmost-longest one that the spans give.

    python tests/fuzz/python_api_fuzz.py -max_total_time=60 CORPUS_DIR

Any other exception, a wrong prediction or a crash is a finding.
"""
import collections
import copy
import os
import pickle
import sys
import tempfile
import unicodedata

import atheris

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from saved_files import aligned_read_only  # noqa: E402

from libloom import PyKeywordProcessor  # noqa: E402


class Boom(Exception):
    """The failure of an iterable's own code."""


class Text(str):
    """A str subclass, accepted wherever a str is."""


Pair = collections.namedtuple("Pair", "word clean_name")  # a tuple subclass

# White_Space (PropList.txt): written out, since str.isspace() differs.
WHITE_SPACE = frozenset(
    [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B), 0x2028, 0x2029,
     0x202F, 0x205F, 0x3000])

PIECES = [
    "new", "New", "NEW", "york", "York", "a", "A", "the", "stra\u00dfe", "STRASSE", "ss",
    "\u1e9e", "\u017f", "\u212a", "k", "\u03a3", "\u03c3", "\u03c2", "\u0130", "\u0131", "i",
    "\ufb03", "ffi", "\u00e9", "e\u0301", "\u6771\u4eac", "\u3067\u3059", "\u0645\u0631\u062d",
    "\U0001F600", "\U0001F44D\U0001F3FD", "\u200d", "\U0001F1EB\U0001F1F7", "3.14", "1,000",
    "don't", "U.S.", ".", ",", "-", "'", "\"", " ", "  ", "\n", "\r\n", "\t", "\u00a0",
    "\u3000", "\ud800", "\udfff", "",
]
ODD_VALUES = [None, 1, 2.5, b"new", bytearray(b"a"), ["new"], ("new",), object(), True, 0j]
DOCUMENTED = (TypeError, ValueError, UnicodeEncodeError, RuntimeError)

READERS = {
    "len": len,
    "repr": repr,
    "case_sensitive": lambda p: p.case_sensitive,
    "extract_keywords": lambda p: p.extract_keywords("new york"),
    "extract_keywords_with_span": lambda p: p.extract_keywords_with_span("new"),
    "extract_keywords_from_list": lambda p: p.extract_keywords_from_list(["a", "b"]),
    "extract_keywords_with_span_from_list":
        lambda p: p.extract_keywords_with_span_from_list(["a"]),
    "replace_keywords": lambda p: p.replace_keywords("new york"),
    "replace_keywords_from_list": lambda p: p.replace_keywords_from_list(["new york"]),
    "keywords": lambda p: p.keywords(),
}
WRITERS = {
    "add_keyword": lambda p: p.add_keyword("zz"),
    "add_keywords_from_iter": lambda p: p.add_keywords_from_iter(["zz"]),
    "add_keywords_with_clean_name_from_iter":
        lambda p: p.add_keywords_with_clean_name_from_iter([("zz", "ZZ")]),
    "remove_keyword": lambda p: p.remove_keyword("zz"),
}
SAVED_DIR = tempfile.mkdtemp(prefix="libloom-api-fuzz-")


def fail(message, *details):
    raise AssertionError(message + ": " + " | ".join(repr(d) for d in details))


def has_surrogate(text):
    return any(0xD800 <= ord(c) <= 0xDFFF for c in text)


def is_valid_keyword(word):
    return any(c != "." and ord(c) not in WHITE_SPACE for c in word)


def known_to_python(text):
    return all(unicodedata.category(c) != "Cn" for c in text)


def str_problem(value):
    """The exception converting a value to UTF-8 text raises, or None."""
    if not isinstance(value, str):
        return TypeError
    if has_surrogate(value):
        return UnicodeEncodeError
    return None


class Model:
    """What the processor must hold: the accepted additions and, per keyword
    (casefolded in the default mode), every clean name it was given and how
    many additions of it remain."""

    def __init__(self, case_sensitive):
        self.case_sensitive = case_sensitive
        self.count = 0
        self.clean_names = collections.defaultdict(set)
        self.additions = collections.Counter()
        # Whether count is exact: not once a removal compared a word that
        # str.casefold() cannot stand for (see folding_known).
        self.count_known = True
        # Whether str.casefold() can stand for the processor's folding: not
        # once a keyword holds a character that Python's Unicode version
        # (older than the processor's) does not know.
        self.folding_known = True

    def key(self, text):
        return text if self.case_sensitive else text.casefold()

    def add(self, word, clean_name):
        self.count += 1
        self.clean_names[self.key(word)].add(clean_name)
        self.additions[self.key(word)] += 1
        self.folding_known = self.folding_known and known_to_python(word)

    def comparable(self, word):
        return self.case_sensitive or (self.folding_known and known_to_python(word))

    def remove(self, word):
        """Removes every addition of the keyword; returns whether it was
        held, or None where the model cannot tell."""
        key = self.key(word)
        held = is_valid_keyword(word) and key in self.clean_names
        if held:
            self.count -= self.additions.pop(key)
            del self.clean_names[key]
        if not self.comparable(word):
            self.count_known = False
            return None
        return held


class Run:
    """One input: a processor, its model and the data that drives them."""

    def __init__(self, data):
        self.fdp = atheris.FuzzedDataProvider(data)
        self.words = []  # every str offered as a keyword

    def pick(self, options):
        return options[self.fdp.ConsumeIntInRange(0, len(options) - 1)]

    def chance(self, percent):
        # Spent data reads as 0: then nothing unusual happens.
        return self.fdp.ConsumeIntInRange(0, 99) >= 100 - percent

    def text(self):
        kind = self.fdp.ConsumeIntInRange(0, 4)
        if kind == 1:
            return self.fdp.ConsumeUnicodeNoSurrogates(self.fdp.ConsumeIntInRange(0, 24))
        if kind == 2:
            return self.fdp.ConsumeUnicode(self.fdp.ConsumeIntInRange(0, 8))
        # Pieces, and keywords stored so far (so that texts hold them), some
        # with their case changed.
        pieces = PIECES + self.words
        out = []
        for _ in range(self.fdp.ConsumeIntInRange(0, 12)):
            piece = self.pick(pieces)
            if self.chance(20):
                piece = piece.upper() if self.chance(50) else piece.swapcase()
            out += [piece, self.pick(["", " ", " ", ", "])]
        return "".join(out)

    def str_or_odd(self, odd_percent=10):
        if self.chance(odd_percent):
            return self.pick(ODD_VALUES)
        text = self.text()
        return Text(text) if self.chance(5) else text

    # The processor -------------------------------------------------------

    def construct(self):
        choice = self.fdp.ConsumeIntInRange(0, 7)
        calls = [
            ((), {}, False), ((True,), {}, True), ((False,), {}, False),
            ((), {"case_sensitive": True}, True), ((), {"case_sensitive": False}, False),
        ]
        if choice < len(calls):
            args, kwargs, case_sensitive = calls[choice]
            self.processor = PyKeywordProcessor(*args, **kwargs)
        else:
            args, kwargs = self.pick([((1,), {}), ((None,), {}), (("yes",), {}),
                                      ((True, True), {}), ((), {"bogus": True}),
                                      ((), {"case_sensitive": 1})])
            try:
                PyKeywordProcessor(*args, **kwargs)
            except TypeError:
                pass
            else:
                fail("constructor accepted", args, kwargs)
            case_sensitive = self.chance(50)
            self.processor = PyKeywordProcessor(case_sensitive)
        self.model = Model(case_sensitive)
        if self.processor.case_sensitive is not case_sensitive:
            fail("case mode", case_sensitive)

    def check_state(self):
        if self.model.count_known and len(self.processor) != self.model.count:
            fail("len", len(self.processor), self.model.count)

    def expect(self, expected, call, *what):
        """Runs call(); it must raise exactly `expected` (None: nothing)."""
        try:
            result = call()
        except DOCUMENTED + (Boom, KeyboardInterrupt) as error:
            if type(error) is not expected:
                fail("raised " + type(error).__name__ + " instead of " + repr(expected),
                     error, *what)
            return None
        if expected is not None:
            fail("did not raise " + expected.__name__, *what)
        return result

    # Iterables that misbehave -------------------------------------------

    def disturbance(self, items):
        """Where and how an iterable over `items` misbehaves, or None."""
        if not self.chance(30):
            return None
        at = self.fdp.ConsumeIntInRange(0, len(items))
        kind = self.pick(["boom", "interrupt", "reenter", "reenter-swallowed"])
        inner = self.pick(list(READERS.items()) + list(WRITERS.items()))
        return at, kind, inner

    def iterable(self, items, disturbance, outer_writes):
        """A generator over items that misbehaves at its disturbance."""
        processor = self.processor

        def generate():
            for index, item in enumerate(items):
                if disturbance is not None and disturbance[0] == index:
                    yield from disturb(index)
                yield item
            if disturbance is not None and disturbance[0] == len(items):
                yield from disturb(len(items))

        def disturb(_):
            _, kind, (name, inner) = disturbance
            if kind == "boom":
                raise Boom()
            if kind == "interrupt":
                raise KeyboardInterrupt()
            # A reader is refused under a bulk addition only; a writer always.
            refused = outer_writes or name in WRITERS
            try:
                inner(processor)
            except RuntimeError:
                if not refused:
                    fail("re-entrant " + name + " refused under a reader")
                if kind == "reenter":
                    raise
            else:
                if refused:
                    fail("re-entrant " + name + " allowed")
            return
            yield  # a generator

        return generate()

    def disturbance_error(self, disturbance, outer_writes):
        _, kind, (name, _) = disturbance
        if kind == "boom":
            return Boom
        if kind == "interrupt":
            return KeyboardInterrupt
        if kind == "reenter" and (outer_writes or name in WRITERS):
            return RuntimeError
        return None

    # Members -------------------------------------------------------------

    def add_keyword(self):
        word = self.str_or_odd()
        form = self.fdp.ConsumeIntInRange(0, 3)
        clean_name = None if form == 0 else self.str_or_odd(odd_percent=5 if form < 3 else 0)
        if form == 3:
            clean_name = None  # given explicitly as None
        expected = str_problem(word)
        if expected is None and clean_name is not None:
            expected = str_problem(clean_name)
        if expected is None and not is_valid_keyword(word):
            expected = ValueError
        if form == 0:
            call = lambda: self.processor.add_keyword(word)
        elif self.chance(50):
            call = lambda: self.processor.add_keyword(word, clean_name)
        else:
            call = lambda: self.processor.add_keyword(clean_name=clean_name, word=word)
        if isinstance(word, str):
            self.words.append(word)
        if self.expect(expected, call, word, clean_name) is None and expected is None:
            self.model.add(word, word if clean_name is None else clean_name)

    def add_bulk(self, with_clean_names):
        if self.chance(5):
            words = self.pick([1, None, object()])
            method = (self.processor.add_keywords_with_clean_name_from_iter if with_clean_names
                      else self.processor.add_keywords_from_iter)
            self.expect(TypeError, lambda: method(words), words)
            return
        items = []
        for _ in range(self.fdp.ConsumeIntInRange(0, 8)):
            if not with_clean_names:
                items.append(self.str_or_odd())
            elif self.chance(90):
                pair = (self.str_or_odd(5), self.str_or_odd(5))
                items.append(Pair(*pair) if self.chance(5) else pair)
            else:
                items.append(self.pick([["a", "A"], ("a",), ("a", "A", "x"), "aA", None]))
        disturbance = self.disturbance(items)

        # The model's run over the same items.
        expected, added, refused, pending = None, 0, False, []
        for index, item in enumerate(items + [None]):
            if disturbance is not None and disturbance[0] == index:
                expected = self.disturbance_error(disturbance, outer_writes=True)
                if expected is not None:
                    break
            if index == len(items):
                break
            if with_clean_names:
                if not isinstance(item, tuple):
                    expected = TypeError
                elif len(item) != 2:
                    expected = ValueError
                else:
                    expected = str_problem(item[0]) or str_problem(item[1])
                word, clean_name = (item if expected is None else (None, None))
            else:
                expected = str_problem(item)
                word = clean_name = item
            if expected is not None:
                break
            if is_valid_keyword(word):
                pending.append((word, clean_name))
                added += 1
            else:
                refused = True
        if expected is None and refused:
            expected = ValueError

        iterable = self.iterable(items, disturbance, outer_writes=True)
        if with_clean_names:
            result = self.expect(
                expected, lambda: self.processor.add_keywords_with_clean_name_from_iter(iterable),
                items, disturbance)
            if expected is None and result is not None:
                fail("returned", result)
        else:
            result = self.expect(
                expected, lambda: self.processor.add_keywords_from_iter(iterable),
                items, disturbance)
            if expected is None and result != added:
                fail("returned", result, added)
        for word, clean_name in pending:
            self.model.add(word, clean_name)
            self.words.append(word)

    def longest_of(self, spans):
        """The leftmost-longest spans of an ordered list of every span."""
        out, copied, i = [], 0, 0
        while i < len(spans):
            if spans[i][1] < copied:
                i += 1
                continue
            j = i
            while j + 1 < len(spans) and spans[j + 1][1] == spans[i][1]:
                j += 1
            out.append(spans[j])
            copied = spans[j][2]
            i = j + 1
        return out

    def check_text(self, text, spans, names, replaced, model=None):
        """The results of one text against each other and the model."""
        model = self.model if model is None else model
        if names != [name for name, _, _ in spans]:
            fail("names differ from spans", text, names, spans)
        if spans != sorted(spans, key=lambda span: (span[1], span[2])):
            fail("spans out of order", text, spans)
        checkable = model.case_sensitive or (model.folding_known
                                                  and known_to_python(text))
        for name, start, end in spans:
            if not 0 <= start < end <= len(text):
                fail("span out of the text", text, spans)
            names_of_key = model.clean_names.get(model.key(text[start:end]))
            if checkable and (names_of_key is None or name not in names_of_key):
                fail("span is no keyword of that name", text, (name, start, end))
        out, copied = [], 0
        for name, start, end in self.longest_of(spans):
            out += [text[copied:start], name]
            copied = end
        if replaced != "".join(out) + text[copied:]:
            fail("replacement", text, spans, replaced)

    def search(self):
        text = self.str_or_odd()
        expected = str_problem(text)
        p = self.processor
        names = self.expect(expected, lambda: p.extract_keywords(text), text)
        spans = self.expect(expected, lambda: p.extract_keywords_with_span(text), text)
        replaced = self.expect(expected, lambda: p.replace_keywords(text), text)
        longest = self.expect(expected, lambda: p.extract_longest_keywords_with_span(text), text)
        if expected is None:
            self.check_text(text, spans, names, replaced)
            if longest != self.longest_of(spans):
                fail("longest spans", text, spans, longest)
            self.check_stream(text, spans)

    def check_stream(self, text, spans):
        """A stream fed the text in pieces (strs, or its UTF-8 cut anywhere)
        gives the whole text's spans."""
        whole = text.encode() if self.chance(50) else text
        cuts = sorted(self.fdp.ConsumeIntInRange(0, len(whole)) for _ in range(self.pick(range(5))))
        stream = self.processor.stream()
        found = []
        for start, end in zip([0, *cuts], [*cuts, len(whole)]):
            found += stream.feed(whole[start:end])
        found += stream.close()
        if found != spans:
            fail("stream", text, cuts, spans, found)

    def lookup(self):
        """get() and `in` against the model, for a keyword added or any str."""
        word = self.pick(self.words) if self.words and self.chance(60) else self.str_or_odd()
        expected = str_problem(word)
        p = self.processor
        name = self.expect(expected, lambda: p.get(word, 0), word)
        found = self.expect(expected, lambda: word in p, word)
        if expected is not None:
            return
        if found != (name != 0):
            fail("in differs from get", word, found, name)
        model = self.model
        if not (model.case_sensitive or (model.folding_known and known_to_python(word))):
            return
        names = model.clean_names.get(model.key(word)) if is_valid_keyword(word) else None
        if (name == 0) != (names is None) or (names is not None and name not in names):
            fail("get", word, name, names)

    def search_list(self):
        texts = [self.str_or_odd(5) for _ in range(self.fdp.ConsumeIntInRange(0, 5))]
        disturbance = self.disturbance(texts)
        expected = None
        for index, text in enumerate(texts + [None]):
            if disturbance is not None and disturbance[0] == index:
                expected = self.disturbance_error(disturbance, outer_writes=False)
                if expected is not None:
                    break
            if index == len(texts):
                break
            expected = str_problem(text)
            if expected is not None:
                break
        p = self.processor
        method, single = self.pick([
            (p.extract_keywords_from_list, p.extract_keywords),
            (p.extract_keywords_with_span_from_list, p.extract_keywords_with_span),
            (p.replace_keywords_from_list, p.replace_keywords)])
        iterable = self.iterable(texts, disturbance, outer_writes=False)
        result = self.expect(expected, lambda: method(iterable), texts, disturbance)
        if expected is None:
            if result != [single(text) for text in texts]:
                fail("list result", texts, result)

    def valid_text(self):
        text = self.text()
        return "".join(c for c in text if not 0xD800 <= ord(c) <= 0xDFFF)

    def results(self, processor, text):
        return (processor.extract_keywords(text), processor.extract_keywords_with_span(text),
                processor.replace_keywords(text))

    def copy_processor(self):
        how = self.pick(["copy", "deepcopy", *range(pickle.HIGHEST_PROTOCOL + 1)])
        if how == "copy":
            twin = copy.copy(self.processor)
        elif how == "deepcopy":
            twin = copy.deepcopy(self.processor)
        else:
            twin = pickle.loads(pickle.dumps(self.processor, how))
        if (twin.case_sensitive, len(twin)) != (self.processor.case_sensitive, len(self.processor)):
            fail("copy", how, twin.case_sensitive, len(twin))
        if twin.keywords() != self.processor.keywords():
            fail("copy lists otherwise", how)
        text = self.valid_text()
        if self.results(twin, text) != self.results(self.processor, text):
            fail("copy answers otherwise", how, text)

    def set_state(self):
        words = [self.str_or_odd(5) for _ in range(self.fdp.ConsumeIntInRange(0, 6))]
        clean_names = [None if self.chance(30) else self.str_or_odd(5) for _ in words]
        state = (words, clean_names)
        if self.chance(10):
            state = self.pick([None, (words,), [words, clean_names], (tuple(words), clean_names),
                               (words, clean_names[:-1]), (words, clean_names, True), "state"])
        valid = (
            type(state) is tuple and len(state) == 2
            and all(type(part) is list for part in state)
            and len(state[0]) == len(state[1])
            and all(str_problem(w) is None and is_valid_keyword(w) for w in state[0])
            and all(c is None or str_problem(c) is None for c in state[1]))
        if valid:
            words, clean_names = state
        fresh = PyKeywordProcessor(self.chance(50))
        model = Model(fresh.case_sensitive)
        try:
            fresh.__setstate__(state)
        except DOCUMENTED:
            if valid:
                raise
            if len(fresh) != 0:
                fail("refused state left keywords", state, len(fresh))
        else:
            if not valid:
                fail("hostile state accepted", state)
            for word, clean_name in zip(words, clean_names):
                model.add(word, word if clean_name is None else clean_name)
            if len(fresh) != model.count:
                fail("state len", state, len(fresh))
            text = " ".join(words + [self.valid_text()])
            self.check_text(text, fresh.extract_keywords_with_span(text),
                            fresh.extract_keywords(text), fresh.replace_keywords(text), model)
        # The run's processor takes a state only while it holds nothing
        # (len() zero: all it held may have been removed).
        known = self.model.count_known
        try:
            self.processor.__setstate__(state)
        except DOCUMENTED:
            if valid and self.model.count == 0 and known:
                raise
        else:
            if (self.model.count and known) or not valid:
                fail("state taken by the processor", state, self.model.count)
            for word, clean_name in zip(words, clean_names):
                self.model.add(word, word if clean_name is None else clean_name)
                self.words.append(word)

    def removal_word(self):
        """A word added before (its case changed now and then), or any."""
        if self.words and self.chance(70):
            word = self.pick(self.words)
            return word.swapcase() if self.chance(30) else word
        return self.str_or_odd()

    def remove_keyword(self):
        word = self.removal_word()
        expected = str_problem(word)
        removed = self.expect(expected, lambda: self.processor.remove_keyword(word), word)
        if expected is None:
            held = self.model.remove(word)
            if held is not None and removed is not held:
                fail("remove_keyword", word, removed, held)

    def remove_bulk(self):
        if self.chance(5):
            words = self.pick([1, None, object(), "new", b"new"])
            self.expect(TypeError, lambda: self.processor.remove_keywords_from_iter(words), words)
            return
        items = [self.removal_word() for _ in range(self.fdp.ConsumeIntInRange(0, 6))]
        disturbance = self.disturbance(items)
        # The model's run over the same items, on a copy: applied as far as
        # the processor got.
        expected, removed, known, done = None, 0, True, 0
        trial = copy.deepcopy(self.model)
        for index, item in enumerate(items + [None]):
            if disturbance is not None and disturbance[0] == index:
                expected = self.disturbance_error(disturbance, outer_writes=True)
                if expected is not None:
                    break
            if index == len(items):
                break
            expected = str_problem(item)
            if expected is not None:
                break
            held = trial.remove(item)
            known = known and held is not None
            removed += bool(held)
            done += 1
        iterable = self.iterable(items, disturbance, outer_writes=True)
        result = self.expect(expected, lambda: self.processor.remove_keywords_from_iter(iterable),
                             items, disturbance)
        if expected is None and known and result != removed:
            fail("remove_keywords_from_iter returned", items, result, removed)
        for item in items[:done]:
            self.model.remove(item)

    def list_keywords(self):
        held = self.processor.keywords()
        model = self.model
        keys = [model.key(word) for word, _ in held]
        if len(set(keys)) != len(keys) and model.comparable("".join(w for w, _ in held)):
            fail("keywords() lists a keyword twice", held)
        if model.count_known and model.folding_known and len(held) != len(model.clean_names):
            fail("keywords() count", held, dict(model.clean_names))
        for (word, name), key in zip(held, keys):
            if model.comparable(word) and name not in model.clean_names.get(key, ()):
                fail("keywords() names", word, name)
            if self.processor.get(word, 0) != name:
                fail("keywords() differs from get", word, name, self.processor.get(word, 0))

    def save_and_load(self):
        path = os.path.join(SAVED_DIR, f"{os.getpid()}.loom")
        held = self.processor.keywords()
        way = self.pick(["read", "mmap", "bytes", "bytearray", "in place"])
        if way in ("read", "mmap"):
            self.processor.save(path)
            loaded = PyKeywordProcessor.load(path, mmap=way == "mmap")
            os.remove(path)
        else:
            dumped = self.processor.dumps()
            source = {"bytes": dumped, "bytearray": bytearray(dumped),
                      "in place": aligned_read_only(dumped)}[way]
            loaded = PyKeywordProcessor.loads(source)
        if (len(loaded), loaded.keywords()) != (len(self.processor), held):
            fail("loaded", len(loaded), len(self.processor))
        text = self.valid_text()
        if self.results(loaded, text) != self.results(self.processor, text):
            fail("loaded answers otherwise", text)
        self.processor = loaded

    def reread(self):
        if repr(self.processor) != "<KeywordProcessor()>":
            fail("repr", repr(self.processor))


# Coverage of the harness's own branches guides the fuzzer (the module,
# built without libFuzzer instrumentation, gives none).
for _name, _member in list(vars(Run).items()):
    if callable(_member):
        setattr(Run, _name, atheris.instrument_func(_member))


@atheris.instrument_func
def TestOneInput(data):
    run = Run(data)
    run.construct()
    members = [run.add_keyword, run.add_keyword, run.add_keyword, run.search, run.search,
               lambda: run.add_bulk(False), lambda: run.add_bulk(True), run.search_list, run.lookup,
               run.reread, run.copy_processor, run.set_state, run.remove_keyword,
               run.remove_keyword, run.remove_bulk, run.list_keywords, run.save_and_load]
    for _ in range(run.fdp.ConsumeIntInRange(1, 16)):
        run.pick(members)()
        run.check_state()
    # The processor keeps working after whatever happened.
    run.processor.add_keyword("zq")
    run.model.add("zq", "zq")
    if run.processor.extract_keywords("zq") != ["zq"]:
        fail("processor stopped working", run.processor.extract_keywords("zq"))
    run.check_state()


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
