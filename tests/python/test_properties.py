"""Properties over generated texts, with keywords cut from the texts
themselves so that they occur."""
import os
import pickle
import tempfile

from hypothesis import assume, given, settings, strategies as st

from libloom import PyKeywordProcessor

# Letters of several scripts and widths, digits, punctuation and white space,
# so that texts mix one- to four-byte characters and many kinds of boundary.
ALPHABET = st.sampled_from(list(
    "abcxyzABCXYZ019 .,;:'-_\t\n"
    "éüßİıſΣσςКкλ日本語한국😀👍🏽\u00a0\u0301\u200b"))
TEXTS = st.text(ALPHABET, max_size=60)


def is_valid_keyword(keyword):
    return any(not (c.isspace() or c == ".") for c in keyword)


@st.composite
def text_and_keywords(draw):
    text = draw(TEXTS)
    words = text.split()
    pieces = []
    if words:
        for _ in range(draw(st.integers(0, 4))):
            start = draw(st.integers(0, len(words) - 1))
            length = draw(st.integers(1, min(3, len(words) - start)))
            pieces.append(" ".join(words[start:start + length]))
    pieces += draw(st.lists(st.text(ALPHABET, min_size=1, max_size=4), max_size=2))
    return text, [piece for piece in pieces if is_valid_keyword(piece)]


@settings(max_examples=300, deadline=None)
@given(text_and_keywords(), st.booleans())
def test_every_span_slices_the_text_to_its_keyword(case, case_sensitive):
    text, keywords = case
    processor = PyKeywordProcessor(case_sensitive)
    assert processor.add_keywords_from_iter(keywords) == len(keywords)
    spans = processor.extract_keywords_with_span(text)
    assert spans == sorted(spans, key=lambda span: (span[1], span[2]))
    assert [name for name, _, _ in spans] == processor.extract_keywords(text)
    for clean_name, start, end in spans:
        assert 0 <= start < end <= len(text)
        if case_sensitive:
            assert text[start:end] == clean_name
        else:
            assert text[start:end].casefold() == clean_name.casefold()


@settings(max_examples=100, deadline=None)
@given(st.lists(text_and_keywords(), max_size=4), st.booleans())
def test_list_methods_equal_single_text_methods(cases, case_sensitive):
    processor = PyKeywordProcessor(case_sensitive)
    for _, keywords in cases:
        processor.add_keywords_from_iter(keywords)
    texts = [text for text, _ in cases]
    assert processor.extract_keywords_from_list(texts) == [
        processor.extract_keywords(text) for text in texts]
    assert processor.extract_keywords_with_span_from_list(iter(texts)) == [
        processor.extract_keywords_with_span(text) for text in texts]


@settings(max_examples=200, deadline=None)
@given(TEXTS, st.lists(st.text(ALPHABET, min_size=1, max_size=6), max_size=5), st.booleans())
def test_replacement_without_matches_returns_the_text(text, keywords, case_sensitive):
    processor = PyKeywordProcessor(case_sensitive)
    processor.add_keywords_with_clean_name_from_iter(
        (keyword, "<replaced>") for keyword in keywords if is_valid_keyword(keyword))
    assume(processor.extract_keywords(text) == [])
    assert processor.replace_keywords(text) == text


@settings(max_examples=200, deadline=None)
@given(text_and_keywords())
def test_replacing_each_keyword_by_itself_keeps_the_text(case):
    text, keywords = case
    processor = PyKeywordProcessor(case_sensitive=True)
    processor.add_keywords_from_iter(keywords)
    assert processor.replace_keywords(text) == text


@settings(max_examples=100, deadline=None)
@given(st.lists(text_and_keywords(), max_size=4), st.booleans())
def test_replacing_a_list_equals_replacing_each_text(cases, case_sensitive):
    processor = PyKeywordProcessor(case_sensitive)
    for _, keywords in cases:
        processor.add_keywords_with_clean_name_from_iter(
            (keyword, f"<{keyword.upper()}>") for keyword in keywords)
    texts = [text for text, _ in cases]
    assert processor.replace_keywords_from_list(iter(texts)) == [
        processor.replace_keywords(text) for text in texts]


# --- removals interleaved with everything else --------------------------------

SAVED_DIR = tempfile.mkdtemp(prefix="libloom-properties-")
BULK = [f"bulk{i}" for i in range(4200)]  # past both thresholds: the saved pickle form, compaction


def last_additions(case_sensitive, additions):
    """(word, clean name) of each keyword's last addition, in their order, by
    look-ups alone: a probe holds every addition with its index as its clean
    name, so an addition is a keyword's last when its word looks up itself."""
    probe = PyKeywordProcessor(case_sensitive)
    for index, (word, _) in enumerate(additions):
        probe.add_keyword(word, str(index))
    return [(word, word if clean_name is None else clean_name)
            for index, (word, clean_name) in enumerate(additions)
            if probe.get(word) == str(index)]


def without(case_sensitive, additions, words):
    """The additions that removing the words leaves: those whose keyword is
    none of theirs (compared by a probe that holds the words)."""
    probe = PyKeywordProcessor(case_sensitive)
    probe.add_keywords_from_iter(word for word in words if is_valid_keyword(word))
    return [(word, clean_name) for word, clean_name in additions if word not in probe]


WORDS = st.text(ALPHABET, min_size=1, max_size=4)
OPERATIONS = st.lists(st.one_of(
    st.tuples(st.just("add"), WORDS, st.none() | st.text(ALPHABET, max_size=3)),
    st.tuples(st.just("remove"), st.integers(0, 40), WORDS),
    st.tuples(st.just("remove many"), st.lists(st.integers(0, 40), max_size=4), WORDS),
    st.tuples(st.just("search"), TEXTS),
    st.tuples(st.just("pickle")),
    st.tuples(st.just("save and load"), st.booleans()),
    st.tuples(st.just("bulk")),
    st.tuples(st.just("remove bulk")),
), max_size=25)


@settings(max_examples=150, deadline=None)
@given(st.booleans(), OPERATIONS)
def test_removals_answer_as_a_processor_built_from_what_remains(case_sensitive, operations):
    """Additions, removals (of words added, with their case changed, or
    any), searches, pickles and saves with loads (mapped or not) in any
    order: after each, len(), keywords(), the searches and the pickled state
    are those of a processor built afresh from the additions that remain."""
    processor = PyKeywordProcessor(case_sensitive)
    additions = []
    for step, operation in enumerate(operations):
        kind = operation[0]

        def added_word(index, fallback):
            # A word added before, its case changed now and then, or any.
            if not additions or index >= 2 * len(additions):
                return fallback
            word = additions[index % len(additions)][0]
            return word.upper() if index >= len(additions) else word

        if kind == "add":
            _, word, clean_name = operation
            if is_valid_keyword(word):
                processor.add_keyword(word, clean_name)
                additions.append((word, clean_name))
        elif kind == "remove":
            word = added_word(operation[1], operation[2])
            remaining = without(case_sensitive, additions, [word])
            assert processor.remove_keyword(word) is (len(remaining) < len(additions))
            additions = remaining
        elif kind == "remove many":
            words = [added_word(index, operation[2]) for index in operation[1]]
            remaining = without(case_sensitive, additions, words)
            held = {word for word, _ in last_additions(case_sensitive, additions)}
            removed = len(held) - len({word for word, _ in last_additions(case_sensitive,
                                                                          remaining)})
            assert processor.remove_keywords_from_iter(iter(words)) == removed
            additions = remaining
        elif kind == "search":  # links: later removals meet a linked automaton
            assert processor.extract_keywords(operation[1]) is not None
        elif kind == "pickle":
            processor = pickle.loads(pickle.dumps(processor))
        elif kind == "save and load":
            path = os.path.join(SAVED_DIR, f"{os.getpid()}-{step}.loom")
            processor.save(path)
            processor = PyKeywordProcessor.load(path, mmap=operation[1])
            os.remove(path)  # a mapping outlives the file's name
        elif kind == "bulk":
            processor.add_keywords_from_iter(BULK)
            additions += [(word, None) for word in BULK]
        elif kind == "remove bulk":
            remaining = without(case_sensitive, additions, BULK)
            processor.remove_keywords_from_iter(BULK)
            additions = remaining

        # Small cases checked at every step, bulk ones at the end only.
        if len(additions) < 200 or step == len(operations) - 1:
            expected = PyKeywordProcessor(case_sensitive)
            for word, clean_name in additions:
                expected.add_keyword(word, clean_name)
            assert len(processor) == len(additions)
            assert processor.keywords() == last_additions(case_sensitive, additions)
            text = " ".join(word for word, _ in additions[-30:])
            assert (processor.extract_keywords_with_span(text)
                    == expected.extract_keywords_with_span(text))
            state = processor.__reduce__()[2]
            if isinstance(state, tuple):
                assert state == ([word for word, _ in additions],
                                 [clean_name for _, clean_name in additions])
            else:
                assert len(additions) >= 4096
