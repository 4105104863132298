"""Seeded, offline corpora and keyword sets for the libloom benchmarks.

Everything here is generated from /usr/share/dict/american-english-large
(Debian package wamerican-large) and a fixed seed, so two machines build
byte-identical data. Generated files are cached under benchmarks/data/
(git-ignored); delete that folder to regenerate.

What is made:
  english_text(mb)      English-like prose: Zipf-distributed words with
                        sentence capitalisation, the odd ALL-CAPS word,
                        possessives, numbers, punctuation and paragraphs.
  mixed_text(mb)        The same prose mixed with accented Latin, Cyrillic,
                        Greek and Han sentences and sprinkled emoji.
  sentences(count)      Independent ~60-character sentences (one per line).
  keywords(count)       Nested keyword sets (the 1k set is a prefix of the
                        10k set, and so on): 70% single words, 30% two- and
                        three-word phrases.
  terms(count)          Gazetteer-like nested sets: the same mix, but phrase
                        words drawn like the single words, so that phrases
                        start on rare words, as lists of names and terms do.
  ngrams(count)         Nested sets of distinct one- to three-word runs cut
                        from the English text itself, so that phrases start
                        on the text's frequent words and nest in each other.
  mixed_keywords(count) Keywords drawn from the mixed-script vocabulary.

Single-word keywords are dictionary words other than the common function
words (uniformly drawn, so most are rare in the text) until half of the vocabulary is used; past that (only the 1M
set gets there) they are compounds of two dictionary words ("starfish"
style) that look like words but hardly occur in the text. That keeps the
share of text words that are keywords realistic instead of letting a 1M set
swallow the whole vocabulary. Phrase words are drawn with the text's Zipf
weights, so common phrases do occur in the text.

Run directly to build the full data set ahead of a benchmark run:
    python benchmarks/corpus.py [--quick]
"""

from __future__ import annotations

import argparse
import itertools
import os
import random
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

DICT_PATH = Path("/usr/share/dict/american-english-large")
DATA_DIR = Path(__file__).resolve().parent / "data"
SEED = 20240611
# Bump when the generators change so stale caches are not reused.
FORMAT_VERSION = 3

# The most frequent English words, most frequent first; they head the Zipf
# ranking so the prose has a realistic share of short function words.
COMMON_WORDS = """
the of and to a in is it you that he was for on are with as I his they be at
one have this from or had by not word but what some we can out other were all
there when up use your how said an each she which do their time if will way
about many then them write would like so these her long make thing see him two
has look more day could go come did number sound no most people my over know
water than call first who may down side been now find any new work part take
get place made live where after back little only round man year came show every
good me give our under name very through just form sentence great think say
help low line differ turn cause much mean before move right boy old too same
tell does set three want air well also play small end put home read hand port
large spell add even land here must big high such follow act why ask men change
went light kind off need house picture try us again animal point mother world
near build self earth father head stand own page should country found answer
school grow study still learn plant cover food sun four between state keep eye
never last let thought city tree cross farm hard start might story saw far sea
draw left late run don't while press close night real life few north
""".split()

PUNCT_INNER = [",", ",", ",", ";", ":", " -", ""]  # after a word, inside a sentence
PUNCT_END = [".", ".", ".", ".", "?", "!"]
EMOJI = [
    "😀", "🎉", "👍", "🚀", "🔥", "❤️", "🙂", "🌍", "✨", "🍕", "📚", "🤖",
    "👍🏽", "👩‍💻", "👨‍👩‍👧", "🇫🇷", "🇯🇵", "⭐",
]
ACCENTS = {
    "a": "áàâäãå", "e": "éèêë", "i": "íìîï", "o": "óòôöõø", "u": "úùûü",
    "c": "ç", "n": "ñ", "s": "ßš", "z": "ž",
}
CYRILLIC_C = "бвгджзклмнпрстфхцчшщ"
CYRILLIC_V = "аеёиоуыэюя"
GREEK_C = "βγδζθκλμνξπρστφχψ"
GREEK_V = "αεηιουω"
GREEK_FINAL_SIGMA = "ς"


# ----------------------------------------------------------------------------
# Vocabulary and Zipf sampling


def ensure_dictionary() -> None:
    """Installs wamerican-large when the word list is missing and we may (root)."""
    if DICT_PATH.exists():
        return
    if os.geteuid() == 0 and shutil.which("apt-get"):
        print(f"{DICT_PATH} is missing: installing wamerican-large", file=sys.stderr)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "update"], check=False, env=env)
        subprocess.run(["apt-get", "install", "-y", "wamerican-large"], check=False, env=env)
    if not DICT_PATH.exists():
        sys.exit(f"{DICT_PATH} is missing: install it with\n"
                 "    apt-get install -y wamerican-large")


_vocab_cache: list[str] | None = None


def vocabulary() -> list[str]:
    """Dictionary words ranked by synthetic frequency, most frequent first.

    Possessive entries ("dog's") are left out: the prose adds possessives
    itself. After COMMON_WORDS, shorter words tend to rank higher, as in real
    English, with enough noise that length is not the only order.
    """
    global _vocab_cache
    if _vocab_cache is not None:
        return _vocab_cache
    ensure_dictionary()
    words = [w for w in DICT_PATH.read_text(encoding="utf-8").split("\n")
             if w and "'" not in w]
    common = list(dict.fromkeys(COMMON_WORDS))
    common_set = set(common)
    rest = sorted(set(words) - common_set)
    rng = random.Random(SEED)
    # Names and acronyms are rarer than plain words of the same length.
    keyed = [((len(w) * (0.35 + rng.random()) + rng.random() * 4) * (1 if w.islower() else 1.8), w)
             for w in rest]
    keyed.sort()
    _vocab_cache = common + [w for _, w in keyed]
    return _vocab_cache


def zipf_cum_weights(n: int, exponent: float = 1.05, shift: float = 2.7) -> list[float]:
    """Cumulative Zipf-Mandelbrot weights for ranks 0..n-1."""
    return list(itertools.accumulate(1.0 / (r + shift) ** exponent for r in range(n)))


class WordSampler:
    """Draws words by Zipf weight, in bulk (random.choices is the fast path)."""

    def __init__(self, words: list[str], rng: random.Random):
        self.words = words
        self.cum = zipf_cum_weights(len(words))
        self.rng = rng

    def draw(self, k: int) -> list[str]:
        return self.rng.choices(self.words, cum_weights=self.cum, k=k)


# ----------------------------------------------------------------------------
# Prose


def _number(rng: random.Random) -> str:
    kind = rng.random()
    if kind < 0.5:
        return str(rng.randint(0, 100))
    if kind < 0.75:
        return f"{rng.randint(1, 999)},{rng.randint(0, 999):03d}"
    if kind < 0.9:
        return f"{rng.randint(0, 99)}.{rng.randint(0, 99):02d}"
    return str(rng.randint(1900, 2030))


def _sentence(words: list[str], rng: random.Random) -> str:
    """Turns a list of words into one English-like sentence."""
    out = []
    last = len(words) - 1
    for i, w in enumerate(words):
        r = rng.random()
        if r < 0.03:
            w = _number(rng)
        elif r < 0.045 and len(w) > 3:
            w = w + "'s"
        elif r < 0.05:
            w = w.upper()
        if i == 0:
            w = w[:1].upper() + w[1:]
        if i != last and rng.random() < 0.08:
            w += rng.choice(PUNCT_INNER)
        elif r > 0.995 and i != last:
            w = f'"{w}"'
        elif r > 0.99 and i != last:
            w = f"({w})"
        out.append(w)
    return " ".join(out) + rng.choice(PUNCT_END)


def _prose(target_chars: int, rng: random.Random, make_sentence) -> str:
    """Paragraphs of sentences from make_sentence() until target_chars."""
    paragraphs = []
    size = 0
    while size < target_chars:
        para = " ".join(make_sentence() for _ in range(rng.randint(3, 9)))
        paragraphs.append(para)
        size += len(para) + 2
    text = "\n\n".join(paragraphs)
    return text[:target_chars]


def _english_sentence_maker(rng: random.Random, mean_words: int = 14):
    sampler = WordSampler(vocabulary(), rng)
    pool: list[str] = []
    at = 0

    def make() -> str:
        nonlocal pool, at
        n = max(3, int(rng.gauss(mean_words, mean_words / 3)))
        if at + n > len(pool):
            pool, at = sampler.draw(200_000), 0
        words = pool[at:at + n]
        at += n
        return _sentence(words, rng)

    return make


# ----------------------------------------------------------------------------
# Other scripts for the mixed variant


def _syllable_words(rng: random.Random, consonants: str, vowels: str, count: int,
                    final_sigma: bool = False) -> list[str]:
    words = set()
    while len(words) < count:
        n = rng.choice((1, 2, 2, 2, 3, 3, 4))
        w = "".join(rng.choice(consonants) + rng.choice(vowels) for _ in range(n))
        if rng.random() < 0.4:
            w += rng.choice(consonants)
        if final_sigma and w.endswith("σ"):
            w = w[:-1] + GREEK_FINAL_SIGMA
        words.add(w)
    return sorted(words)


def _accented_words(rng: random.Random, base: list[str], count: int) -> list[str]:
    words = set()
    for w in base:
        if len(words) >= count:
            break
        if not w[1:].islower():  # no accents on acronyms
            continue
        spots = [i for i, ch in enumerate(w) if ch in ACCENTS]
        if not spots:
            continue
        i = rng.choice(spots)
        words.add(w[:i] + rng.choice(ACCENTS[w[i]]) + w[i + 1:])
    return sorted(words)


def _han_words(rng: random.Random, count: int) -> list[str]:
    chars = [chr(c) for c in range(0x4E00, 0x4E00 + 3000)]
    words = set()
    while len(words) < count:
        words.add("".join(rng.choice(chars) for _ in range(rng.choice((1, 2, 2, 2, 3, 4)))))
    return sorted(words)


_mixed_vocab_cache: dict[str, list[str]] | None = None


def mixed_vocabularies() -> dict[str, list[str]]:
    """Per-script vocabularies for the mixed corpus, each in Zipf rank order."""
    global _mixed_vocab_cache
    if _mixed_vocab_cache is None:
        rng = random.Random(SEED + 1)
        english = vocabulary()
        shuffled = english[200:]
        rng.shuffle(shuffled)
        _mixed_vocab_cache = {
            "english": english,
            "accented": _accented_words(rng, english[:200] + shuffled, 20_000),
            "cyrillic": _syllable_words(rng, CYRILLIC_C, CYRILLIC_V, 20_000),
            "greek": _syllable_words(rng, GREEK_C, GREEK_V, 20_000, final_sigma=True),
            "han": _han_words(rng, 20_000),
        }
        for name in ("accented", "cyrillic", "greek", "han"):
            rng.shuffle(_mixed_vocab_cache[name])
    return _mixed_vocab_cache


def _mixed_sentence_maker(rng: random.Random):
    vocabs = mixed_vocabularies()
    samplers = {name: WordSampler(words, rng) for name, words in vocabs.items()}
    scripts = ["english", "english", "accented", "cyrillic", "greek", "han"]

    def make() -> str:
        script = rng.choice(scripts)
        n = max(3, int(rng.gauss(12, 4)))
        words = samplers[script].draw(n)
        if script == "accented":  # accented words inside otherwise English prose
            words = [w if rng.random() < 0.6 else samplers["english"].draw(1)[0] for w in words]
        for i in range(len(words)):
            if rng.random() < 0.04:
                words[i] += " " + rng.choice(EMOJI)
        if script == "han":
            return "".join(w.replace(" ", "") for w in words) + rng.choice("。。！？")
        return _sentence(words, rng)

    return make


# ----------------------------------------------------------------------------
# Keyword sets


def _phrase_stream(rng: random.Random, sampler: WordSampler, joiner: str = " "):
    """Endless distinct two- and three-word phrases, words drawn by Zipf weight."""
    seen = set()
    while True:
        batch = sampler.draw(30_000)
        i = 0
        while i + 3 <= len(batch):
            n = 2 if rng.random() < 0.6 else 3
            phrase = joiner.join(batch[i:i + n])
            i += n
            if phrase not in seen:
                seen.add(phrase)
                yield phrase


def _build_keywords(total: int) -> list[str]:
    """The nested English keyword list: keywords(n) is a mix of its prefixes."""
    rng = random.Random(SEED + 2)
    vocab = vocabulary()
    vocab_set = set(vocab)
    n_single = total * 7 // 10
    # Keyword lists seldom hold function words ("the", "of"): singles skip them.
    real = vocab[len(COMMON_WORDS):]
    rng.shuffle(real)
    real = real[: min(n_single, len(vocab) // 2)]
    singles = list(real)
    seen = set(singles)
    # Compounds of two dictionary words, for sets larger than half the vocabulary.
    lower = [w for w in vocab if w.islower() and 3 <= len(w) <= 8]
    while len(singles) < n_single:
        a, b = rng.choice(lower), rng.choice(lower)
        w = a + b
        if w not in seen and w not in vocab_set:
            seen.add(w)
            singles.append(w)
    phrases = list(itertools.islice(
        _phrase_stream(rng, WordSampler(vocab, rng)), total - n_single))
    return _interleave(singles, phrases)


def _build_terms(total: int) -> list[str]:
    """Gazetteer-like keywords: single words and phrases of rare words."""
    rng = random.Random(SEED + 4)
    vocab = vocabulary()
    rare = [w for w in vocab[len(COMMON_WORDS):] if w.isalpha()]
    seen: set[str] = set()
    singles: list[str] = []
    phrases: list[str] = []
    n_single = total * 7 // 10
    while len(singles) < n_single:
        w = rng.choice(rare)
        if len(seen) > len(rare) // 2:  # past half the words: compounds
            w = rng.choice(rare).lower() + rng.choice(rare).lower()
        if w not in seen:
            seen.add(w)
            singles.append(w)
    while len(phrases) < total - n_single:
        p = " ".join(rng.choice(rare) for _ in range(2 if rng.random() < 0.6 else 3))
        if p not in seen:
            seen.add(p)
            phrases.append(p)
    return _interleave(singles, phrases)


def _build_ngrams(total: int) -> list[str]:
    """Distinct one- to three-word runs of the English text, in a seeded order."""
    rng = random.Random(SEED + 5)
    text = english_text(20)
    # Runs of words between punctuation marks, so that a run occurs as cut.
    clauses = [c.split() for c in re.split(r"[^A-Za-z' ]+", text)]
    clauses = [c for c in clauses if c]
    seen: set[str] = set()
    out: list[str] = []
    while len(out) < total:
        words = rng.choice(clauses)
        n = rng.choice((1, 2, 3))
        if len(words) < n:
            continue
        i = rng.randrange(len(words) - n + 1)
        gram = " ".join(words[i:i + n])
        if gram not in seen:
            seen.add(gram)
            out.append(gram)
    return out


def _interleave(singles: list[str], phrases: list[str]) -> list[str]:
    """Orders keywords so that every prefix keeps the 70/30 single/phrase mix."""
    out = []
    si = pi = 0
    total = len(singles) + len(phrases)
    for i in range(total):
        # Next keyword is a phrase when phrases are behind their 30% share.
        if pi < len(phrases) and (si >= len(singles) or pi * 10 < (i + 1) * 3):
            out.append(phrases[pi])
            pi += 1
        else:
            out.append(singles[si])
            si += 1
    return out


def _build_mixed_keywords(total: int) -> list[str]:
    rng = random.Random(SEED + 3)
    vocabs = mixed_vocabularies()
    n_single = total * 7 // 10
    pool = [w for words in vocabs.values() for w in words[: 20_000]]
    rng.shuffle(pool)
    singles = list(dict.fromkeys(pool))[:n_single]
    phrases: list[str] = []
    streams = [_phrase_stream(rng, WordSampler(words, rng), "" if name == "han" else " ")
               for name, words in vocabs.items()]
    seen = set(singles)
    while len(phrases) < total - n_single:
        p = next(rng.choice(streams))
        if p not in seen:
            seen.add(p)
            phrases.append(p)
    return _interleave(singles, phrases)


# ----------------------------------------------------------------------------
# Cache


def _cached_text(name: str, build) -> str:
    DATA_DIR.mkdir(parents=True, exist_ok=True)
    path = DATA_DIR / f"v{FORMAT_VERSION}-{name}.txt"
    if path.exists():
        return path.read_text(encoding="utf-8")
    started = time.perf_counter()
    text = build()
    tmp = path.with_suffix(".tmp")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, path)
    print(f"  generated {path.name} ({len(text.encode()) / 1e6:.1f} MB) "
          f"in {time.perf_counter() - started:.1f} s", file=sys.stderr)
    return text


def _utf8_prefix(text: str, mb: float) -> str:
    """The longest prefix of text that is at most mb megabytes of UTF-8."""
    limit = int(mb * 1_000_000)
    encoded = text.encode("utf-8")
    if len(encoded) <= limit:
        return text
    return encoded[:limit].decode("utf-8", errors="ignore")


def english_text(mb: float = 20) -> str:
    """English-like prose of mb megabytes of UTF-8 (ASCII apart from rare words)."""
    def build():
        rng = random.Random(SEED + 10)
        return _utf8_prefix(_prose(int(mb * 1_000_000), rng, _english_sentence_maker(rng)), mb)
    return _cached_text(f"english-{mb:g}mb", build)


def mixed_text(mb: float = 5) -> str:
    """Mixed-script prose of mb megabytes of UTF-8."""
    def build():
        rng = random.Random(SEED + 11)
        # Non-ASCII text is longer in bytes than in characters: overshoot, then cut.
        return _utf8_prefix(_prose(int(mb * 1_000_000), rng, _mixed_sentence_maker(rng)), mb)
    return _cached_text(f"mixed-{mb:g}mb", build)


def sentences(count: int = 1_000_000) -> list[str]:
    """count independent sentences of about 60 characters."""
    def build():
        rng = random.Random(SEED + 12)
        make = _english_sentence_maker(rng, mean_words=12)
        out = []
        for _ in range(count):
            s = make()
            while len(s) > 90:  # keep them short: one long draw is re-made
                s = make()
            out.append(s)
        return "\n".join(out)
    return _cached_text(f"sentences-{count}", build).split("\n")


def keywords(count: int) -> list[str]:
    """The first count keywords of the nested English set (count <= 1M)."""
    full = max(count, 1_000_000)
    words = _cached_text(f"keywords-{full}", lambda: "\n".join(_build_keywords(full))).split("\n")
    return words[:count]


def terms(count: int) -> list[str]:
    """The first count keywords of the nested gazetteer-like set (count <= 1M)."""
    full = max(count, 1_000_000)
    return _cached_text(f"terms-{full}", lambda: "\n".join(_build_terms(full))).split("\n")[:count]


def ngrams(count: int) -> list[str]:
    """The first count keywords of the nested n-gram set (count <= 1M)."""
    full = max(count, 1_000_000)
    return _cached_text(f"ngrams-{full}", lambda: "\n".join(_build_ngrams(full))).split("\n")[:count]


def mixed_keywords(count: int = 10_000) -> list[str]:
    return _cached_text(f"mixed-keywords-{count}",
                        lambda: "\n".join(_build_mixed_keywords(count))).split("\n")


def clean_name(keyword: str) -> str:
    """The clean name the benchmarks attach to a keyword ("new york" -> "New_York")."""
    return keyword.title().replace(" ", "_")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="only the --quick data")
    args = parser.parse_args()
    started = time.perf_counter()
    if args.quick:
        english_text(2), mixed_text(0.5), sentences(50_000)
    else:
        english_text(20), mixed_text(5), sentences(1_000_000)
    keywords(1_000_000), terms(1_000_000), ngrams(1_000_000), mixed_keywords(10_000)
    print(f"data ready in {DATA_DIR} ({time.perf_counter() - started:.1f} s)")


if __name__ == "__main__":
    main()
