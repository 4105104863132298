"""sys.getsizeof(processor): the bytes the processor holds, measured against
what the process itself gains in resident memory."""
import ctypes
import json
import os
import subprocess
import sys
import textwrap

import pytest

from libloom import PyKeywordProcessor

# A child that builds a processor of city-like keywords, made one at a time
# so that the test's own strs are freed as they are read, searches every
# keyword once (so that each clean name's str exists), and prints its
# resident growth and getsizeof. Freed heap memory is given back first each
# time (malloc_trim), so that neither the keywords read nor a link's
# temporaries linger in the figure.
CHILD = textwrap.dedent("""
    import ctypes, gc, json, os, sys
    from libloom import PyKeywordProcessor
    trim = ctypes.CDLL(None).malloc_trim
    SYLLABLES = ["ka", "ver", "lo", "min", "ta", "su", "bel", "dor", "an", "ri", "mo", "sen",
                 "ul", "ga", "pet", "ro", "chi", "nes", "wa", "ly", "tor", "bu", "ham", "el",
                 "fi", "os", "ton", "gra", "ve", "lin", "ku", "zar"]

    def word(n):
        return (SYLLABLES[n % 32] + SYLLABLES[n // 32 % 32]).capitalize()

    def cities(count):
        for i in range(count):
            yield f"{word(i % 1024)} {word(i // 1024)}" if i % 3 else f"Port {word(i)}{word(i // 1024)}"

    def resident():
        gc.collect()
        trim(0)
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def build(count):
        processor = PyKeywordProcessor()
        processor.add_keywords_from_iter(cities(count))
        batch = []
        for city in cities(count):
            batch.append(city)
            if len(batch) == 200:
                processor.extract_keywords(", ".join(batch))
                batch.clear()
        return processor

    # A small processor first, so that the code the calls run is paged in
    # before the measure: the module's pages are not the processor's.
    build(2000)
    count = int(sys.argv[1])
    before = resident()
    processor = build(count)
    grown = resident() - before
    print(json.dumps({"grown": grown, "size": sys.getsizeof(processor), "keywords": len(processor)}))
""")


# Under AddressSanitizer (the sanitized run preloads it) every block carries
# redzones and freed ones wait in a quarantine, so resident memory says
# nothing of what the processor holds.
UNDER_SANITIZER = hasattr(ctypes.CDLL(None), "__sanitizer_get_current_allocated_bytes")


def measured(count):
    child = subprocess.run([sys.executable, "-c", CHILD, str(count)], capture_output=True,
                           text=True, timeout=600, check=True)
    return json.loads(child.stdout)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads /proc/self/statm")
@pytest.mark.skipif(UNDER_SANITIZER, reason="a sanitizer's allocator inflates resident memory")
def test_getsizeof_is_what_building_the_processor_costs_in_resident_memory():
    # The resident figure moves with what the interpreter itself allocates
    # meanwhile: a few tries, each a fresh process. Half the truth, or the
    # strs left out (about half of it), is never within 10%.
    tries = []
    for _ in range(3):
        figures = measured(100_000)
        assert figures["keywords"] == 100_000
        tries.append(figures)
        if abs(figures["size"] - figures["grown"]) <= 0.1 * figures["grown"]:
            return
    pytest.fail(f"getsizeof is not within 10% of the resident growth: {tries}")


def test_getsizeof_counts_keywords_and_names_and_a_loaded_file(tmp_path):
    processor = PyKeywordProcessor()
    empty = sys.getsizeof(processor)
    assert 0 < empty < 64 << 10
    processor.add_keywords_from_iter(f"keyword {i}" for i in range(20_000))
    built = sys.getsizeof(processor)  # links first, as a search would
    assert built > empty + 20_000 * 40
    assert processor.extract_keywords("keyword 7, keyword 9") == ["keyword 7", "keyword 9"]
    assert sys.getsizeof(processor) - built == 2 * ((sys.getsizeof("keyword 7") + 15) // 16 * 16)
    path = tmp_path / "processor.loom"
    processor.save(path)
    for mapped in (False, True):
        loaded = PyKeywordProcessor.load(path, mmap=mapped)
        # What it reads in place in the file counts at its size.
        assert os.path.getsize(path) <= sys.getsizeof(loaded) <= 1.5 * os.path.getsize(path)
