"""Properties over generated texts, with keywords cut from the texts
themselves so that they occur."""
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
