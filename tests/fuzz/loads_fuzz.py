"""Fuzzes PyKeywordProcessor.loads with hostile saved bytes (atheris): each
input is a saved processor, mutated, handed to loads both ways a buffer
goes in, copied (bytes, or a bytearray) and held in place (a read-only view
of page-aligned memory). Both must refuse it with the same ValueError, or
accept it; an accepted processor must search, list, take an addition and a
removal, dump and load again, each way giving the same answers, without a
crash or a hang.

A mutated input almost never keeps its checksum, which would stop every
input at the first check; so the checksum is recomputed first (except for
inputs of a length divisible by 7, which test the checksum itself), as a
writer of hostile files would do. Seeds: the loader's (corpus/loader_fuzz).

    python tests/fuzz/loads_fuzz.py -max_total_time=60 -dict=tests/fuzz/loader.dict CORPUS_DIR

Any other exception, a disagreement or a crash is a finding.
"""
import os
import struct
import sys

import atheris

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from saved_files import HEADER, aligned_read_only, checksum  # noqa: E402

from libloom import PyKeywordProcessor  # noqa: E402

TEXTS = ["New York, the big apple; ho ho ho.", "straße STRASSE 😀 l'eau", ""]


def answers(processor):
    words = [word for word, _ in processor.keywords()[:16]]
    text = " ".join(TEXTS + words)
    return (len(processor), processor.keywords(), processor.extract_keywords_with_span(text),
            processor.extract_longest_keywords(text), processor.replace_keywords(text),
            [processor.get(word) for word in words])


# What the checks refuse, each its own branch below: the module gives the
# fuzzer no coverage of its own, so an input that reaches a later check
# than any before it is kept for the branch its refusal takes.
REFUSALS = [
    "too short", "bad magic", "byte order", "format version", "unknown flags", "header says",
    "bad section count", "section table", "lies outside", "does not follow", "past its last",
    "checksum", "does not match", "maximum depth", "start filter", "root key count", "edge table",
    "break-at", "failure link", "output link", "keyword id", "deeper than", "edge's node",
    "no probe", "flags are not", "out of order", "past its chunk", "UTF-8", "keyword chunk",
    "out of range",
]


@atheris.instrument_func
def outcome(load):
    try:
        processor = load()
    except ValueError as error:
        message = str(error)
        if "is not a valid saved PyKeywordProcessor: " not in message:
            raise
        for refusal in REFUSALS:
            if refusal in message:
                break
        return "refused: " + message.split(": ", 1)[1], None
    return answers(processor), processor


@atheris.instrument_func
def exercise(processor):
    """Changes the processor, then dumps it and loads it back."""
    words = [word for word, _ in processor.keywords()[:4]]
    processor.add_keyword("added word", "ADDED")
    for word in words[:2]:
        processor.remove_keyword(word)
    dumped = processor.dumps()
    again = PyKeywordProcessor.loads(dumped)
    if answers(again) != answers(processor):
        raise AssertionError("dumps and loads changed the answers")
    return answers(processor)


@atheris.instrument_func
def TestOneInput(data):
    data = bytearray(data)
    if len(data) >= HEADER.size and len(data) % 7 != 0:
        struct.pack_into("<Q", data, 32, checksum(bytes(data[HEADER.size:])))
    data = bytes(data)
    copied, copied_processor = outcome(lambda: PyKeywordProcessor.loads(data))
    held, held_processor = outcome(lambda: PyKeywordProcessor.loads(aligned_read_only(data)))
    if copied != held:
        raise AssertionError(f"loads copied and in place disagree: {copied!r} {held!r}")
    if copied_processor is not None:
        if exercise(copied_processor) != exercise(held_processor):
            raise AssertionError("a copied and a held processor changed differently")


def main():
    atheris.Setup(sys.argv, TestOneInput)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
