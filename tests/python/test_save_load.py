"""save() and load(): a processor written to a file comes back, read or
mapped, answering every method as the processor it was saved from (and as
one built directly from the same additions), in both case modes, with
additions before and after; a damaged, truncated or hostile file raises
ValueError naming what is wrong, never a crash or a hang."""
import copy
import json
import os
import pathlib
import pickle
import struct
import subprocess
import sys
import textwrap
import time

import pytest

from libloom import PyKeywordProcessor
from saved_files import HEADER, SECTIONS, SavedFile, aligned_read_only, checksum

# Nested, overlapping and repeated keywords; segments longer than 7 bytes
# (kept in the long-key arena); keywords that fold alike; a phrase whose
# words are joined by a single space (the space child).
PAIRS = [
    ("new york", None),
    ("New York City", "NYC"),
    ("york city", "YC"),
    ("city", None),
    ("Straße", "street"),
    ("STRASSE", "STREET"),
    ("internationalization", "i18n"),
    ("internationalization standards body", "ISB"),
    ("ho ho", None),
    ("apple", "fruit"),
    ("apple", "company"),
    ("😀", ""),
]
LATER = [("standards body", "SB"), ("New", "new!"), ("apple", "again"), ("ho", None)]
TEXTS = [
    "",
    "I love New York City and new york, Straße and STRASSE.",
    "ho ho ho: the Internationalization standards body met in york city 😀",
    "apple apple NEW YORK CITY",
]


def answers(processor):
    return (
        len(processor),
        processor.case_sensitive,
        [processor.extract_keywords(t) for t in TEXTS],
        processor.extract_keywords_with_span_from_list(TEXTS),
        [processor.extract_longest_keywords_with_span(t) for t in TEXTS],
        [processor.replace_keywords(t) for t in TEXTS],
        [processor.get(word) for word, _ in PAIRS + LATER] + ["new york" in processor],
        processor.__reduce__()[2],
    )


def build(case_sensitive, pairs, searched_after=None):
    """A processor of these additions; searched once after the first
    searched_after of them, so that the rest wait in the recent-keyword trie."""
    processor = PyKeywordProcessor(case_sensitive)
    for i, (word, name) in enumerate(pairs):
        if i == searched_after:
            processor.extract_keywords("link now")
        processor.add_keyword(word, name)
    return processor


@pytest.mark.parametrize("case_sensitive", [False, True])
@pytest.mark.parametrize("mmap", [False, True])
@pytest.mark.parametrize("searched_after", [None, 0, 5])
def test_round_trip_answers_as_built_directly(tmp_path, case_sensitive, mmap, searched_after):
    saved = build(case_sensitive, PAIRS, searched_after)
    path = tmp_path / "p.loom"
    saved.save(path)
    loaded = PyKeywordProcessor.load(path, mmap=mmap)
    assert answers(loaded) == answers(build(case_sensitive, PAIRS)) == answers(saved)

    for word, name in LATER:
        loaded.add_keyword(word, name)
    assert answers(loaded) == answers(build(case_sensitive, PAIRS + LATER))
    # Saved again, with the additions after the load waiting to be linked.
    loaded.save(tmp_path / "again.loom")
    again = PyKeywordProcessor.load(tmp_path / "again.loom", mmap=mmap)
    assert answers(again) == answers(build(case_sensitive, PAIRS + LATER))


@pytest.mark.parametrize("mmap", [False, True])
def test_many_additions_after_a_load_copy_the_automaton_and_leave_the_file(tmp_path, mmap):
    # Past a quarter of the saved trie's size, additions are folded into the
    # main trie: a mapped one is copied first, and the file never changes.
    path = tmp_path / "p.loom"
    build(False, PAIRS).save(path)
    before = path.read_bytes()
    loaded = PyKeywordProcessor.load(path, mmap=mmap)
    more = [(f"word{i} next", f"W{i}") for i in range(200)]
    for word, name in more:
        loaded.add_keyword(word, name)
    assert answers(loaded) == answers(build(False, PAIRS + more))
    assert loaded.extract_keywords("word7 next and word199 next") == ["W7", "W199"]
    assert path.read_bytes() == before


def test_round_trips_at_every_small_size(tmp_path):
    # Edge tables of every fill level a link leaves (up to 4/5 of their
    # slots, fuller than growth allows).
    path = tmp_path / "p.loom"
    for count in range(1, 80):
        processor = PyKeywordProcessor()
        processor.add_keywords_from_iter(f"k{i} x{i % 3}" for i in range(count))
        text = " ".join(f"k{i} x{i % 3}" for i in range(count))
        processor.save(path)
        assert PyKeywordProcessor.load(path).extract_keywords(text) == processor.extract_keywords(text), count


def test_empty_processor_round_trips(tmp_path):
    for case_sensitive in (False, True):
        PyKeywordProcessor(case_sensitive).save(tmp_path / "empty.loom")
        loaded = PyKeywordProcessor.load(tmp_path / "empty.loom")
        assert len(loaded) == 0 and loaded.case_sensitive is case_sensitive
        assert loaded.extract_keywords("anything") == []
        loaded.add_keyword("anything")
        assert loaded.extract_keywords("anything") == ["anything"]


def test_paths_of_every_kind(tmp_path):
    processor = build(True, PAIRS)
    for path in (str(tmp_path / "a"), tmp_path / "b", os.fsencode(tmp_path / "c")):
        processor.save(path)
        assert answers(PyKeywordProcessor.load(path)) == answers(processor)
    with pytest.raises(TypeError):
        processor.save(3)
    with pytest.raises(TypeError):
        PyKeywordProcessor.load(None)
    with pytest.raises(TypeError, match=r"load\(\) takes 1 positional argument but 2 were given"):
        PyKeywordProcessor.load(tmp_path / "a", True)
    with pytest.raises(ValueError):
        processor.save("nul\0byte")


def test_file_system_errors_raise_oserror_and_leave_no_partial_file(tmp_path):
    processor = build(False, PAIRS)
    with pytest.raises(FileNotFoundError):
        processor.save(tmp_path / "missing" / "p.loom")
    with pytest.raises(FileNotFoundError):
        PyKeywordProcessor.load(tmp_path / "nothing.loom")
    with pytest.raises(IsADirectoryError):
        PyKeywordProcessor.load(tmp_path)
    # The target is a folder: writing succeeds, the rename fails; the
    # temporary file goes and the folder stays as it was.
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "inside").write_text("kept")
    with pytest.raises(OSError):
        processor.save(tmp_path / "folder")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder"]
    assert (tmp_path / "folder" / "inside").read_text() == "kept"
    # Saving over an existing file replaces it whole.
    target = tmp_path / "p.loom"
    target.write_bytes(b"old")
    processor.save(target)
    assert answers(PyKeywordProcessor.load(target)) == answers(processor)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["folder", "p.loom"]


@pytest.mark.parametrize("length", [250, 255])
@pytest.mark.parametrize("letter", ["k", "é"])
def test_save_to_a_name_of_the_longest_lengths(tmp_path, length, letter):
    # The temporary file beside the target must be a valid name too.
    name = letter * (length // len(letter.encode())) + "x" * (length % len(letter.encode()))
    assert len(name.encode()) == length
    processor = build(False, PAIRS)
    processor.save(tmp_path / name)
    processor.save(tmp_path / name)  # over the file just written
    assert answers(PyKeywordProcessor.load(tmp_path / name)) == answers(processor)
    assert [p.name for p in tmp_path.iterdir()] == [name]


FILE_KINDS = textwrap.dedent("""
    import json, os, sys
    from libloom import PyKeywordProcessor
    folder = sys.argv[1]
    os.mkfifo(os.path.join(folder, "fifo"))
    os.mkdir(os.path.join(folder, "dir"))
    targets = {"fifo": os.path.join(folder, "fifo"), "dir": os.path.join(folder, "dir"), "zero": "/dev/zero"}
    for kind, target in list(targets.items()):
        os.symlink(target, os.path.join(folder, "link_to_" + kind))
        targets["link_to_" + kind] = os.path.join(folder, "link_to_" + kind)
    results = {}
    for kind, path in targets.items():
        for mmap in (False, True):
            try:
                PyKeywordProcessor.load(path, mmap=mmap)
                results[f"{kind} {mmap}"] = "loaded"
            except Exception as e:
                results[f"{kind} {mmap}"] = f"{type(e).__name__}: {e}"
    print(json.dumps(results))
""")


def test_load_refuses_what_is_not_a_regular_file_without_blocking(tmp_path):
    # A FIFO without a writer would block open() for ever: in a process of
    # its own, so that a hang fails the test instead of stopping the suite.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", FILE_KINDS, str(tmp_path)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    results = json.loads(done.stdout)
    for kind in ("fifo", "zero", "link_to_fifo", "link_to_zero"):
        for mmap in (False, True):
            assert results[f"{kind} {mmap}"].startswith("ValueError: "), (kind, results)
            assert "is not a valid saved PyKeywordProcessor: not a regular file" in results[f"{kind} {mmap}"]
    for kind in ("dir", "link_to_dir"):
        for mmap in (False, True):
            assert results[f"{kind} {mmap}"].startswith("IsADirectoryError: "), (kind, results)


SPARSE = textwrap.dedent("""
    import resource, sys
    from libloom import PyKeywordProcessor
    path, mmap = sys.argv[1], sys.argv[2] == "True"
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    try:
        PyKeywordProcessor.load(path, mmap=mmap)
    except ValueError as e:
        print(e)
    print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024)
""")


@pytest.mark.parametrize("mmap", [False, True])
@pytest.mark.parametrize("header, message", [
    (b"not a saved processor", "bad magic"),
    ("small file", "but its header says"),
], ids=["bad magic", "wrong declared size"])
def test_a_large_file_is_refused_by_its_header_before_it_is_read(tmp_path, small_file, mmap, header, message):
    # 4 GiB, sparse: refused from its first bytes, before the rest is read
    # or mapped (which would cost 4 GiB of memory).
    path = tmp_path / "large.loom"
    with open(path, "wb") as out:
        out.write(small_file[:HEADER.size] if header == "small file" else header)
        out.truncate(4 << 30)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", SPARSE, str(path), str(mmap)], env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    why, grown = done.stdout.splitlines()
    assert message in why
    assert int(grown) < 256 << 20


SHRINKING = textwrap.dedent("""
    import os, sys, time
    from libloom import PyKeywordProcessor
    path, cutter_ready = sys.argv[1], sys.argv[2]
    while not os.path.exists(cutter_ready):
        time.sleep(0.01)
    outcomes = set()
    for _ in range(300):
        try:
            PyKeywordProcessor.load(path)
            outcomes.add("loaded")
        except ValueError as e:
            outcomes.add("refused: " + str(e).split(": ", 1)[1][:20])
        except FileNotFoundError:
            outcomes.add("missing")
    print(sorted(outcomes))
""")

CUTTER = textwrap.dedent("""
    import os, sys, time
    path, data, ready = sys.argv[1], open(sys.argv[2], "rb").read(), sys.argv[3]
    open(ready, "w").close()
    deadline = time.monotonic() + 60
    with open(path, "r+b") as f:
        while time.monotonic() < deadline and os.getppid() != 1:
            f.truncate(len(data) // 3)
            f.seek(0)
            f.write(data)
            f.flush()
""")


def test_a_file_cut_short_while_it_is_read_is_refused(tmp_path):
    # Another process cuts the file and writes it back, over and over,
    # while it is loaded: a load that reads a shorter file than fstat saw
    # refuses it as truncated, and nothing crashes.
    processor = PyKeywordProcessor()
    processor.add_keywords_from_iter(f"word{i} next{i % 7}" for i in range(20000))
    path = tmp_path / "cut.loom"
    processor.save(path)
    (tmp_path / "whole").write_bytes(path.read_bytes())
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    cutter = subprocess.Popen([sys.executable, "-c", CUTTER, str(path), str(tmp_path / "whole"),
                               str(tmp_path / "ready")], env=env)
    try:
        done = subprocess.run([sys.executable, "-c", SHRINKING, str(path), str(tmp_path / "ready")],
                              env=env, capture_output=True, text=True, timeout=120)
    finally:
        cutter.kill()
        cutter.wait(timeout=60)
    assert done.returncode == 0, done.stderr
    assert "refused" in done.stdout, done.stdout


@pytest.fixture(scope="module")
def small_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("saved") / "small.loom"
    build(False, PAIRS).save(path)
    return path.read_bytes()


def load_bytes(tmp_path, data, mmap=False):
    path = tmp_path / "edited.loom"
    path.write_bytes(data)
    return PyKeywordProcessor.load(path, mmap=mmap)


# Every way in of saved bytes, each with every check: a file read or mapped,
# and a buffer, copied (bytes, most of whose addresses are unaligned) or
# searched in place.
WAYS = {
    "read": lambda tmp_path, data: load_bytes(tmp_path, data),
    "mmap": lambda tmp_path, data: load_bytes(tmp_path, data, mmap=True),
    "loads": lambda tmp_path, data: PyKeywordProcessor.loads(bytes(data)),
    "loads in place": lambda tmp_path, data: PyKeywordProcessor.loads(aligned_read_only(data)),
}


def header_edit(offset, fmt, value):
    def edit(f):
        struct.pack_into(fmt, f.data, offset, value)
        return bytes(f.data)  # not resealed: the header is outside the checksum
    return edit


def sealed(edit):
    def apply(f):
        edit(f)
        return f.seal()
    return apply


def first_edge(f, want_parent_nonzero=False):
    for field, parent, child in f.edges():
        if parent != 0 or not want_parent_nonzero:
            return field, parent, child
    raise AssertionError("no edge")


def node_with_depth(f, depth):
    for n in range(f.counts()["node_count"]):
        if f.node(n)[1] >> 5 == depth:
            return n
    raise AssertionError("no node")


def later_shallower_pair(f):
    """A node and one numbered after it that is shallower (a space child and
    a node of its parent's round)."""
    depths = [f.node(n)[1] >> 5 for n in range(f.counts()["node_count"])]
    for n, depth in enumerate(depths):
        for m in range(n + 1, len(depths)):
            if 0 < depths[m] < depth:
                return n, m
    raise AssertionError("no pair")


def link_to_later(f, field):
    n, m = later_shallower_pair(f)
    node = f.node(n)
    node[field] = m << 5 | (f.node(m)[1] & 30) if field == 0 else m
    f.set_node(n, node)


def keyword_node_deeper_than_one(f):
    for n in range(f.counts()["node_count"]):
        fail, shape, output, keyword = f.node(n)
        if shape >> 5 >= 2:
            return n
    raise AssertionError("no node")


def grow_filter(f, log2_words=16):
    """A start filter of 2^log2_words words, well formed in itself but far
    larger than its root keys need."""
    f.replace_section("start_filter", bytes(8 << log2_words))
    f.set_count("filter_words", 1 << log2_words)
    f.set_count("filter_shift", 32 - log2_words)
    f.set_count("filter_sized_for", (64 << log2_words) // 8)


def grow_buckets(f, more=1000):
    offset, size = f.sections["buckets"]
    f.replace_section("buckets", bytes(f.data[offset:offset + size]) + bytes(64 * more))
    f.set_count("bucket_count", f.counts()["bucket_count"] + more)


def edge_out_of_reach(f):
    """Moves an edge into a bucket that no probe for it reaches: not its
    home, and just after a bucket with an empty slot, where probes end."""
    start, size = f.sections["buckets"]
    count = size // 64

    def field(b, array, slot):
        return start + 64 * b + 16 * array + 4 * slot  # key_low, key_high, parent, child

    def get(b, array, slot):
        return struct.unpack_from("<I", f.data, field(b, array, slot))[0]

    def used(b):
        return sum(1 for slot in range(4) if get(b, 3, slot))

    def home(parent, child, low, high):
        placed_by = low if child & 1 else high << 32 | low
        mixed = ((placed_by ^ (parent * 0x9E3779B97F4A7C15)) * 0xD6E8FEB86659FD93) & ((1 << 64) - 1)
        return (mixed * count) >> 64

    source = next(b for b in range(count) if used(b))
    edge = [get(source, array, 0) for array in range(4)]
    target = next(b for b in range(count) if used(b) < 4 and used((b - 1) % count) < 4 and b != source
                  and b != home(edge[2], edge[3], edge[0], edge[1]))
    free = used(target)
    for array in range(4):  # the source bucket's other edges move up a slot
        rest = [get(source, array, slot) for slot in range(1, 4)] + [0]
        for slot, value in enumerate(rest):
            struct.pack_into("<I", f.data, field(source, array, slot), value)
        struct.pack_into("<I", f.data, field(target, array, free), edge[array])


def gap_before_records(f):
    offset = f.offset("records")
    f.data[offset:offset] = bytes(64)
    struct.pack_into("<Q", f.data, 64 + 6 * 24 + 8, offset + 64)
    struct.pack_into("<Q", f.data, 24, len(f.data))


def bytes_past_the_end(f):
    f.data += bytes(64)
    struct.pack_into("<Q", f.data, 24, len(f.data))


CORRUPTIONS = [
    # The header, field by field.
    ("magic", header_edit(1, "<B", ord("X")), "bad magic"),
    ("newer version", header_edit(8, "<I", 4), "format version 4 is not supported"),
    ("older version", header_edit(8, "<I", 1), "format version 1 is not supported"),
    ("byte order", header_edit(12, "<I", 0x04030201), "other byte order"),
    ("byte-order mark", header_edit(12, "<I", 0x01020305), "bad byte-order mark"),
    ("flags", header_edit(16, "<I", 6), "unknown flags"),
    ("section count", header_edit(20, "<I", 6), "bad section count"),
    ("file size", header_edit(24, "<Q", 1 << 40), "header says"),
    ("checksum", header_edit(32, "<Q", 12345), "checksum mismatch"),
    ("reserved", header_edit(40, "<Q", 1), "reserved fields"),
    # A flipped bit anywhere else: the checksum.
    ("flipped node bit", lambda f: bytes(f.data[:f.offset("nodes") + 20]) + bytes([f.data[f.offset("nodes") + 20] ^ 4])
     + bytes(f.data[f.offset("nodes") + 21:]), "checksum mismatch"),
    # The section table, resealed.
    ("section kind", sealed(lambda f: struct.pack_into("<I", f.data, 64, 2)), "bad section table entry"),
    ("section misaligned", sealed(lambda f: struct.pack_into("<Q", f.data, 64 + 24 + 8, f.offset("nodes") + 8)),
     "lies outside the file"),
    ("section past the end", sealed(lambda f: struct.pack_into("<Q", f.data, 64 + 6 * 24 + 16, 1 << 40)),
     "lies outside the file"),
    ("sections overlap", sealed(lambda f: struct.pack_into("<Q", f.data, 64 + 2 * 24 + 8, f.offset("nodes"))),
     "lies outside the file"),
    # Counts that disagree with the sections, resealed.
    ("node count", sealed(lambda f: f.set_count("node_count", f.counts()["node_count"] + 1)), "does not match"),
    ("edge count", sealed(lambda f: f.set_count("edge_count", f.counts()["edge_count"] + 1)), "out of range"),
    ("keyword count", sealed(lambda f: f.set_count("keywords", 3)), "keyword count does not match"),
    ("record count", sealed(lambda f: f.set_count("records", 3)), "record count does not match"),
    ("max depth", sealed(lambda f: f.set_count("max_depth", f.counts()["max_depth"] + 1)), "maximum depth"),
    ("filter shift", sealed(lambda f: f.set_count("filter_shift", 7)), "start filter"),
    # Counts that size what later additions rebuild: each must be what the
    # file holds.
    ("root keys huge", sealed(lambda f: f.set_count("root_keys", 1 << 58)), "root key count"),
    ("root keys one more", sealed(lambda f: f.set_count("root_keys", f.counts()["root_keys"] + 1)),
     "root key count"),
    ("root keys one fewer", sealed(lambda f: f.set_count("root_keys", f.counts()["root_keys"] - 1)),
     "root key count"),
    ("start filter too large", sealed(grow_filter), "start filter is not sized for its root keys"),
    ("edge table too large", sealed(grow_buckets), "edge table is larger than its edges need"),
    ("gap before a section", sealed(gap_before_records), "section 7 does not follow"),
    ("bytes past the last section", sealed(bytes_past_the_end), "past its last section"),
    # The break-at characters, resealed: each one that may be listed, in
    # order, once.
    ("break-at letter", sealed(lambda f: f.replace_section("break_at", struct.pack("<I", ord("a")))),
     "bad break-at section"),
    ("break-at out of order", sealed(lambda f: f.replace_section("break_at", struct.pack("<2I", 0x2019, 0x27))),
     "bad break-at section"),
    ("break-at repeated", sealed(lambda f: f.replace_section("break_at", struct.pack("<2I", 0x27, 0x27))),
     "bad break-at section"),
    ("break-at beyond Unicode", sealed(lambda f: f.replace_section("break_at", struct.pack("<I", 1 << 31))),
     "bad break-at section"),
    ("break-at size", sealed(lambda f: f.replace_section("break_at", bytes(3))),
     "bad size of the break-at section"),
    ("normalization 3", sealed(lambda f: struct.pack_into("<I", f.data, 16, 3 << 1)), "unknown flags"),
    # Hostile indexes, resealed: what only the index checks catch.
    ("failure link loops", sealed(lambda f: f.set_node(3, [3 << 5 | (f.node(3)[1] & 30)] + f.node(3)[1:])),
     "failure link does not lead to a shallower node"),
    ("failure link out of range", sealed(lambda f: f.set_node(2, [1 << 26 << 5] + f.node(2)[1:])),
     "failure link is out of range"),
    ("failure link to a later node", sealed(lambda f: link_to_later(f, 0)),
     "failure link does not lead to a shallower node numbered before it"),
    ("output link to a later node", sealed(lambda f: link_to_later(f, 2)), "output link"),
    ("output link deeper", sealed(lambda f: f.set_node(node_with_depth(f, 1), f.node(node_with_depth(f, 1))[:2]
                                                        + [keyword_node_deeper_than_one(f)] + [f.node(node_with_depth(f, 1))[3]])),
     "output link"),
    ("output link to the root", sealed(lambda f: f.set_node(keyword_node_deeper_than_one(f),
                                                            f.node(keyword_node_deeper_than_one(f))[:2] + [0, f.node(keyword_node_deeper_than_one(f))[3]])),
     "output link"),
    ("keyword id", sealed(lambda f: f.set_node(node_with_depth(f, 1), f.node(node_with_depth(f, 1))[:3] + [0xFFFF0])),
     "keyword id is out of range"),
    ("depth", sealed(lambda f: f.set_node(keyword_node_deeper_than_one(f),
                                          [f.node(keyword_node_deeper_than_one(f))[0], 40 << 5,
                                           *f.node(keyword_node_deeper_than_one(f))[2:]])), "deeper than the maximum"),
    ("edge child out of range", sealed(lambda f: struct.pack_into("<I", f.data, first_edge(f)[0], 1 << 25 << 5)),
     "edge's node is out of range"),
    ("edge to the root", sealed(lambda f: struct.pack_into("<I", f.data, first_edge(f)[0], 0 << 5 | 2)), None),
    ("edge out of reach", sealed(edge_out_of_reach), "an edge lies where no probe for it looks"),
    ("edge flags", sealed(lambda f: struct.pack_into("<I", f.data, first_edge(f)[0], first_edge(f)[2] ^ 4)),
     "flags are not its child's"),
    ("record slot", sealed(lambda f: struct.pack_into("<Q", f.data, f.offset("records") + 8, 5)), "out of order"),
    ("record size", sealed(lambda f: struct.pack_into("<I", f.data, f.offset("records"), 0x7FFFFFF0 | 1 << 31)),
     "runs past its chunk"),
    ("record not UTF-8", sealed(lambda f: struct.pack_into("<B", f.data, f.offset("records") + 16, 0xFF)),
     "not valid UTF-8"),
    ("chunk size", sealed(lambda f: struct.pack_into("<Q", f.data, f.offset("chunk_sizes"), 8)),
     "keyword chunk"),
]


@pytest.mark.parametrize("name, corrupt, message", [c for c in CORRUPTIONS if c[2] is not None],
                         ids=[c[0] for c in CORRUPTIONS if c[2] is not None])
@pytest.mark.parametrize("way", WAYS)
def test_corrupted_files_raise_valueerror(tmp_path, small_file, name, corrupt, message, way):
    data = corrupt(SavedFile(small_file))
    assert data != small_file
    with pytest.raises(ValueError, match="is not a valid saved PyKeywordProcessor: .*" + message):
        WAYS[way](tmp_path, data)


@pytest.mark.parametrize("way", WAYS)
def test_hostile_edits_without_a_fixed_message_still_raise(tmp_path, small_file, way):
    for name, corrupt, message in CORRUPTIONS:
        if message is None:
            data = corrupt(SavedFile(small_file))
            if data == small_file:
                continue
            with pytest.raises(ValueError):
                WAYS[way](tmp_path, data)


@pytest.mark.parametrize("way", ["read", "loads", "loads in place"])
def test_truncation_at_every_section_raises_valueerror(tmp_path, small_file, way):
    f = SavedFile(small_file)
    cuts = {0, 1, 8, 63, 64, 100, len(small_file) - 1}
    for name in SECTIONS:
        offset, size = f.sections[name]
        cuts |= {offset, offset + 1, offset + size // 2, max(offset + size - 1, 0)}
    for cut in sorted(c for c in cuts if c < len(small_file)):
        with pytest.raises(ValueError, match="too short|truncated"):
            WAYS[way](tmp_path, small_file[:cut])
    with pytest.raises(ValueError, match="extended"):
        WAYS[way](tmp_path, small_file + b"\0" * 64)


@pytest.mark.parametrize("way", ["read", "loads in place"])
def test_every_single_byte_change_is_refused_or_harmless(tmp_path, small_file, way):
    # Each byte of the file changed, resealed (as a hostile writer would):
    # the load is refused with ValueError, or the processor searches, adds
    # and searches again without a crash.
    for at in range(HEADER.size, len(small_file), 3):
        f = SavedFile(small_file)
        f.data[at] ^= 0x5A
        try:
            processor = WAYS[way](tmp_path, f.seal())
        except ValueError:
            continue
        for text in TEXTS:
            processor.extract_keywords_with_span(text)
            processor.replace_keywords(text)
        processor.add_keyword("york")
        processor.extract_keywords(TEXTS[1])


def test_large_files_records_checked_beside_the_trie(tmp_path):
    # Keyword records past a few megabytes are read on a thread of their
    # own while the trie is checked: what either finds wrong, and damage,
    # still raise, and a good file loads whole.
    pairs = PAIRS + [(f"term{i} of art{i % 97}", f"Term {i}") for i in range(100_000)]
    processor = build(False, pairs)
    path = tmp_path / "large.loom"
    processor.save(path)
    data = path.read_bytes()
    assert SavedFile(data).sections["records"][1] > 4 << 20
    for way in WAYS:
        loaded = WAYS[way](tmp_path, data)
        assert answers(loaded) == answers(processor)
        assert loaded.extract_keywords("term99999 of art89, term5 of art5") == ["Term 99999", "Term 5"]

    def sealed_edit(edit):
        f = SavedFile(data)
        edit(f)
        return f.seal()

    flipped = bytearray(data)
    flipped[SavedFile(data).offset("records") + 1000] ^= 1
    for edited, message in [
        (sealed_edit(lambda f: struct.pack_into("<Q", f.data, f.offset("records") + 8, 5)), "out of order"),
        (sealed_edit(lambda f: f.set_node(3, [3 << 5 | (f.node(3)[1] & 30)] + f.node(3)[1:])),
         "failure link does not lead to a shallower node"),
        (bytes(flipped), "checksum mismatch"),
    ]:
        for way in ("read", "loads in place"):
            with pytest.raises(ValueError, match=message):
                WAYS[way](tmp_path, edited)


def test_checksum_of_the_test_helper_agrees_with_the_module(small_file):
    assert struct.unpack_from("<Q", small_file, 32)[0] == checksum(small_file[HEADER.size:])


SHARER = textwrap.dedent("""
    import sys, time
    from libloom import PyKeywordProcessor
    path, ready, go, result, done = sys.argv[1:6]
    processor = PyKeywordProcessor.load(path, mmap=True)
    assert processor.extract_keywords("word7 next") == ["W7"], processor.extract_keywords("word7 next")
    open(ready, "w").close()
    deadline = time.monotonic() + 60
    import os
    while not os.path.exists(go) and time.monotonic() < deadline:
        time.sleep(0.01)
    shared = 0
    with open("/proc/self/smaps") as smaps:
        inside = False
        for line in smaps:
            if line[0] in "0123456789abcdef" and "-" in line.split()[0]:
                inside = line.rstrip().endswith(path)
            elif inside and line.startswith("Shared_Clean:"):
                shared += int(line.split()[1]) * 1024
    with open(result + ".tmp", "w") as out:
        out.write(str(shared))
    os.rename(result + ".tmp", result)
    # Mapped until every sharer has measured: a page is shared only while
    # another process maps it too.
    while not os.path.exists(done) and time.monotonic() < deadline:
        time.sleep(0.01)
""")


@pytest.mark.skipif(not os.path.exists("/proc/self/smaps"), reason="needs Linux /proc")
def test_two_processes_mapping_one_file_share_its_pages(tmp_path):
    processor = PyKeywordProcessor()
    processor.add_keywords_with_clean_name_from_iter((f"word{i} next", f"W{i}") for i in range(20000))
    path = str(tmp_path / "shared.loom")
    processor.save(path)
    size = os.path.getsize(path)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    procs = [subprocess.Popen([sys.executable, "-c", SHARER, path, str(tmp_path / f"ready{i}"),
                               str(tmp_path / "go"), str(tmp_path / f"result{i}"), str(tmp_path / "done")],
                              env=env)
             for i in range(2)]

    def wait_for(name, i):
        while not (tmp_path / name).exists():
            assert procs[i].poll() is None, "a sharer failed"
            time.sleep(0.01)

    try:
        for i in range(2):
            wait_for(f"ready{i}", i)
        (tmp_path / "go").touch()
        for i in range(2):
            wait_for(f"result{i}", i)
        shared = [int((tmp_path / f"result{i}").read_text()) for i in range(2)]
        (tmp_path / "done").touch()
        for p in procs:
            p.wait(timeout=60)
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
    assert all(p.returncode == 0 for p in procs)
    # Both mapped every page (populated and checked at load), and each sees
    # the other's mapping of most of them.
    assert min(shared) >= size // 2


def test_large_processors_pickle_in_the_saved_form_and_old_pickles_load():
    pairs = [(f"term{i} of art", f"T{i}") for i in range(5000)] + PAIRS
    processor = PyKeywordProcessor()
    for word, name in pairs:
        processor.add_keyword(word, name)
    state = processor.__reduce__()[2]
    assert isinstance(state, bytes)
    for copied in (pickle.loads(pickle.dumps(processor)), copy.deepcopy(processor),
                   pickle.loads(pickle.dumps(processor, protocol=0))):
        assert answers(copied) == answers(processor)
    # A pickle of the compact form, as older versions wrote for any size.
    old = PyKeywordProcessor.__new__(PyKeywordProcessor, False)
    old.__setstate__(([w for w, _ in pairs], [n for _, n in pairs]))
    assert answers(old) == answers(processor)
    # Keywords waiting to be linked (pickling may not fold them): the compact form.
    processor.add_keyword("late one", "L")
    assert isinstance(processor.__reduce__()[2], tuple)
    assert pickle.loads(pickle.dumps(processor)).extract_keywords("a late one") == ["L"]


def test_saved_state_of_the_other_case_mode_or_damaged_is_refused(small_file):
    with pytest.raises(ValueError, match="the pickled state is not a valid saved PyKeywordProcessor: of the other"):
        PyKeywordProcessor(True).__setstate__(small_file)
    with pytest.raises(ValueError, match="checksum mismatch"):
        PyKeywordProcessor().__setstate__(small_file[:-1] + b"x")
    processor = PyKeywordProcessor()
    processor.add_keyword("x")
    with pytest.raises(RuntimeError, match="already holds keywords"):
        processor.__setstate__(small_file)
