"""Removing keywords and listing those held: every addition of a keyword goes
at once, compared as a search compares it; removals and re-additions keep
len(), keywords(), searches, pickles and saved files in step; the records a
removal leaves behind are dropped (compacted) without changing an answer; a
loaded processor, mapped or not, takes removals without writing its file."""
import os
import pickle
import sys

import pytest

from libloom import PyKeywordProcessor

ADDITIONS = [("New York", "NY"), ("new york", "NYC"), ("york", None), ("Apple", "company"),
             ("apple", "fruit"), ("Straße", None)]


def processor_with(case_sensitive, additions=ADDITIONS):
    processor = PyKeywordProcessor(case_sensitive)
    for word, clean_name in additions:
        processor.add_keyword(word, clean_name)
    return processor


# (case mode, word removed, returned, len after, keywords() after, names found in TEXT after)
TEXT = "NEW YORK new york apple Apple STRASSE Straße york"
CASES = [
    # Every addition of the keyword goes, whatever clean name each gave, and
    # the word is compared under case folding in the default mode.
    (False, "NEW YORK", True, 4,
     [("york", "york"), ("apple", "fruit"), ("Straße", "Straße")],
     ["york", "york", "fruit", "fruit", "Straße", "Straße", "york"]),
    (False, "strasse", True, 5,
     [("new york", "NYC"), ("york", "york"), ("apple", "fruit")],
     ["NYC", "york", "NYC", "york", "fruit", "fruit", "york"]),
    # Exact in the case-sensitive mode: "apple" goes, "Apple" stays.
    (True, "apple", True, 5,
     [("New York", "NY"), ("new york", "NYC"), ("york", "york"), ("Apple", "company"),
      ("Straße", "Straße")],
     ["NYC", "york", "company", "Straße", "york"]),
    (True, "NEW YORK", False, 6, None, None),
    (True, "STRASSE", False, 6, None, None),
    # Never stored, and invalid keywords: nothing removed.
    (False, "Berlin", False, 6, None, None),
    (False, "new", False, 6, None, None),
    (False, "", False, 6, None, None),
    (False, " . ", False, 6, None, None),
    (True, "\t", False, 6, None, None),
]


@pytest.mark.parametrize("case_sensitive, word, returned, size, held, found", CASES)
def test_a_removal_takes_every_addition_of_the_keyword(case_sensitive, word, returned, size, held,
                                                        found):
    processor = processor_with(case_sensitive)
    before = processor.keywords(), processor.extract_keywords(TEXT)
    assert processor.remove_keyword(word) is returned
    assert len(processor) == size
    if not returned:  # nothing changed
        held, found = before
    assert processor.keywords() == held
    assert processor.extract_keywords(TEXT) == found
    assert processor.get(word) is None and word not in processor
    assert processor.remove_keyword(word) is False  # gone already


def test_keywords_lists_each_keyword_once_from_its_last_addition():
    processor = PyKeywordProcessor()
    assert processor.keywords() == []
    processor.add_keyword("b")
    processor.add_keyword("A", "first")
    processor.add_keyword("c", "")
    processor.add_keyword("a", "second")  # the same keyword: it moves last
    processor.add_keyword("B", "b")  # the same keyword, its clean name its old word
    assert processor.keywords() == [("c", ""), ("a", "second"), ("B", "b")]
    assert len(processor) == 5
    processor.remove_keyword("C")
    processor.add_keyword("c", "again")  # a new addition, last in the order
    assert processor.keywords() == [("a", "second"), ("B", "b"), ("c", "again")]
    assert processor.extract_keywords("a b c") == ["second", "b", "again"]
    assert len(processor) == 5  # the four additions of a and b, and the new c


def test_a_keyword_removed_and_added_again_is_a_new_addition():
    processor = processor_with(False)
    processor.remove_keyword("new york")
    assert processor.extract_keywords("new york") == ["york"]
    processor.add_keyword("New York")
    assert processor.get("NEW YORK") == "New York"
    assert processor.extract_keywords("new york") == ["New York", "york"]
    assert len(processor) == 5
    assert processor.keywords()[-1] == ("New York", "New York")


def test_removing_a_keyword_leaves_the_keywords_inside_and_around_it():
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(["new", "new york", "new york city", "york", "york city"])
    processor.extract_keywords("link")  # removals from a linked automaton, then from the recent one
    processor.add_keyword("city")
    assert processor.remove_keyword("new york") and processor.remove_keyword("city")
    text = "new york city, new york, city"
    assert processor.extract_keywords(text) == [
        "new", "new york city", "york", "york city", "new", "york"]
    assert processor.replace_keywords(text) == "new york city, new york, city"
    assert processor.extract_longest_keywords(text) == ["new york city", "new", "york"]


@pytest.mark.parametrize("words, removed, left", [
    (["NEW YORK", "new york", "York"], 2, ["apple", "Straße"]),  # a second spelling counts nothing
    (iter(["apple", "absent", "", " "]), 1, ["new york", "york", "Straße"]),
    ((w for w in ["straße", "STRASSE"]), 1, ["new york", "york", "apple"]),
    ({"york": 1}, 1, ["new york", "apple", "Straße"]),
    ([], 0, ["new york", "york", "apple", "Straße"]),
])
def test_remove_keywords_from_iter_counts_the_keywords_removed(words, removed, left):
    processor = processor_with(False)
    assert processor.remove_keywords_from_iter(words) == removed
    assert [word for word, _ in processor.keywords()] == left


def failing_after(*items):
    yield from items
    raise KeyError("stop")


@pytest.mark.parametrize("words, error", [
    (["york", 1, "apple"], TypeError),
    (["york", "\ud800", "apple"], UnicodeEncodeError),
    (failing_after("york"), KeyError),
])
def test_remove_keywords_from_iter_keeps_what_it_removed_before_an_error(words, error):
    processor = processor_with(False)
    with pytest.raises(error):
        processor.remove_keywords_from_iter(words)
    assert "york" not in processor and "apple" in processor
    assert len(processor) == 5


def test_argument_errors_take_the_shapes_of_the_additions():
    processor = processor_with(False)
    for remove, add, arguments in [
            ("remove_keyword", "add_keyword", [1, None, b"york"]),
            ("remove_keywords_from_iter", "add_keywords_from_iter",
             [1, None, "york", b"york", bytearray(b"york")])]:
        for argument in arguments:
            with pytest.raises(TypeError) as removing:
                getattr(processor, remove)(argument)
            with pytest.raises(TypeError) as adding:
                getattr(processor, add)(argument)
            assert str(removing.value) == str(adding.value)
    with pytest.raises(TypeError) as bad_item:
        processor.remove_keywords_from_iter(["york", 1])
    assert str(bad_item.value) == "'int' object cannot be converted to 'str'"
    with pytest.raises(TypeError, match="pass \\[word\\]"):
        processor.remove_keywords_from_iter("york")
    with pytest.raises(TypeError):
        processor.remove_keyword(word="york", other=1)
    with pytest.raises(TypeError):
        processor.keywords(1)
    assert len(processor) == 5  # "york" went before the bad item


def test_an_iterator_that_uses_the_processor_is_refused():
    processor = processor_with(False)

    def reentering():
        yield "york"
        processor.extract_keywords("york")  # a reader under the removal's exclusive borrow

    with pytest.raises(RuntimeError):
        processor.remove_keywords_from_iter(reentering())
    assert "york" not in processor


# --- what a removal leaves behind, and compaction ----------------------------

def answers(processor):
    text = " ".join(f"w{i}" for i in range(0, 12000, 7)) + " New York apple"
    pickled = pickle.loads(pickle.dumps(processor))  # the lists or the saved form
    return (len(processor), processor.keywords(), processor.extract_keywords_with_span(text),
            processor.get("w5"), processor.get("W6001"),
            (len(pickled), pickled.keywords(), pickled.extract_keywords_with_span(text)))


def rebuilt(case_sensitive, additions):
    processor = PyKeywordProcessor(case_sensitive)
    for word, clean_name in additions:
        processor.add_keyword(word, clean_name)
    return processor


@pytest.mark.parametrize("case_sensitive", [False, True])
def test_compaction_changes_no_answer(case_sensitive, tmp_path):
    """Enough removals in one call compact the store; the processor answers
    as one built from the remaining additions, before and after more calls,
    a save (which compacts too) and a load."""
    additions = [(f"w{i}", f"C{i}" if i % 3 else None) for i in range(12000)]
    additions += [(f"W{i}", "again") for i in range(0, 12000, 5)]  # repeats in the default mode
    additions += [("New York", "NY"), ("apple", None)]
    processor = rebuilt(case_sensitive, additions)
    processor.extract_keywords("link")
    removed = {f"w{i}" for i in range(12000) if i % 4}  # 9000: the store is compacted
    assert processor.remove_keywords_from_iter(sorted(removed)) == len(removed)
    key = str if case_sensitive else str.casefold
    removed_keys = {key(word) for word in removed}
    remaining = [(w, c) for w, c in additions if key(w) not in removed_keys]
    assert answers(processor) == answers(rebuilt(case_sensitive, remaining))
    # Compacted: nothing is left behind, so from 4096 keywords on it pickles
    # in the saved form.
    assert isinstance(processor.__reduce__()[2], bytes) is (len(processor) >= 4096)
    # One by one, below the threshold: records are left behind, then saved without them.
    for i in range(0, 400, 4):
        assert processor.remove_keyword(f"w{i}")
    processor.add_keyword("w0", "back")
    remaining = [(w, c) for w, c in remaining
                 if not (key(w).startswith("w") and int(w[1:]) < 400)] + [("w0", "back")]
    expected = answers(rebuilt(case_sensitive, remaining))
    assert answers(processor) == expected
    assert isinstance(processor.__reduce__()[2], tuple)
    path = tmp_path / "p.loom"
    processor.save(path)
    assert answers(processor) == expected
    assert answers(PyKeywordProcessor.load(path)) == expected


@pytest.mark.parametrize("case_sensitive", [False, True])
def test_pickles_hold_the_remaining_additions_in_both_forms(case_sensitive, tmp_path):
    small = processor_with(case_sensitive)
    small.remove_keyword("york")
    small.add_keyword("york", "Y")
    state = small.__reduce__()[2]
    assert state == ([w for w, _ in ADDITIONS if w != "york"] + ["york"],
                     [c for w, c in ADDITIONS if w != "york"] + ["Y"])
    large = rebuilt(case_sensitive, [(f"k{i}", f"K{i}") for i in range(5000)])
    large.extract_keywords("link")
    assert isinstance(large.__reduce__()[2], bytes)
    large.remove_keyword("k7")
    # Records left behind: the lists, until a save drops them.
    state = large.__reduce__()[2]
    assert isinstance(state, tuple) and len(state[0]) == 4999 and "k7" not in state[0]
    large.save(tmp_path / "large.loom")
    assert isinstance(large.__reduce__()[2], bytes)
    for copied in (pickle.loads(pickle.dumps(small)), pickle.loads(pickle.dumps(large))):
        original = small if len(copied) < 100 else large
        assert copied.keywords() == original.keywords() and len(copied) == len(original)
        assert copied.extract_keywords("k7 k8 york") == original.extract_keywords("k7 k8 york")


@pytest.mark.parametrize("mmap", [False, True])
@pytest.mark.parametrize("case_sensitive", [False, True])
def test_a_loaded_processor_takes_removals_and_never_writes_its_file(mmap, case_sensitive,
                                                                     tmp_path):
    """The file holds repeats, whose earlier additions the loaded processor
    must find for itself; it is mapped or read, removed from, saved again
    under another name and over itself."""
    path = tmp_path / "p.loom"
    additions = ADDITIONS + [(f"k{i}", f"K{i}") for i in range(50)] + [("K3", "again")]
    processor_with(case_sensitive, additions).save(path)
    saved = path.read_bytes()
    loaded = PyKeywordProcessor.load(path, mmap=mmap)
    key = str if case_sensitive else str.casefold
    if mmap:  # the first call that needs the earlier additions is the listing
        assert loaded.keywords() == processor_with(case_sensitive, additions).keywords()
    for word in ["NEW YORK", "k3", "apple", "k49"]:
        assert loaded.remove_keyword(word) is (key(word) in {key(w) for w, _ in additions})
        additions = [(w, c) for w, c in additions if key(w) != key(word)]
    loaded.add_keyword("k3", "new")
    additions.append(("k3", "new"))
    expected = processor_with(case_sensitive, additions)
    text = "new york New York apple Apple k3 K3 k4 k49 Straße"
    assert path.read_bytes() == saved
    for processor in [loaded, pickle.loads(pickle.dumps(loaded))]:
        assert len(processor) == len(expected)
        assert processor.keywords() == expected.keywords()
        assert (processor.extract_keywords_with_span(text)
                == expected.extract_keywords_with_span(text))
    loaded.save(tmp_path / "again.loom")
    loaded.save(path)  # over the file it was loaded from (mapped: renamed over)
    for again in [PyKeywordProcessor.load(tmp_path / "again.loom"),
                  PyKeywordProcessor.load(path, mmap=True)]:
        assert (len(again), again.keywords()) == (len(expected), expected.keywords())
        assert again.extract_keywords_with_span(text) == expected.extract_keywords_with_span(text)
        assert again.remove_keyword("k4") and "k4" not in again


@pytest.mark.parametrize("size", [10, 5000])  # the list form, the saved form
def test_a_processor_emptied_by_removals_takes_a_state(size):
    source = rebuilt(False, [(f"k{i}", None) for i in range(size)])
    source.extract_keywords("link")
    state = source.__reduce__()[2]
    processor = processor_with(False)
    processor.extract_keywords("york")
    processor.add_keyword("pear")  # waits in the recent trie
    processor.remove_keywords_from_iter(["new york", "york", "apple", "strasse", "pear"])
    assert len(processor) == 0
    processor.__setstate__(state)
    assert (len(processor), processor.keywords()) == (size, source.keywords())
    assert processor.extract_keywords("k1 york pear k9") == ["k1", "k9"]
    with pytest.raises(RuntimeError):
        processor.__setstate__(state)


# --- the strs of removed records ---------------------------------------------

def test_a_removal_lets_the_clean_name_str_of_its_records_go(tmp_path):
    """The store keeps the str it made for a clean name (get returns it);
    a removal drops the store's reference, and a compaction (here save's)
    keeps the strs of the records that remain."""
    processor = PyKeywordProcessor()
    processor.add_keyword("kept", "the kept one")
    processor.add_keyword("gone", "the gone one")
    processor.add_keyword("Gone", "the gone one, again")
    kept, gone = processor.get("kept"), processor.get("gone")
    assert processor.get("kept") is kept
    references = sys.getrefcount(kept), sys.getrefcount(gone)
    assert processor.remove_keyword("GONE")
    assert (sys.getrefcount(kept), sys.getrefcount(gone)) == (references[0], references[1] - 1)
    processor.save(tmp_path / "p.loom")
    assert processor.get("kept") is kept
    assert sys.getrefcount(kept) == references[0]
