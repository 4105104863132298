"""The examples run against the installed module, at a small size, and give
what they claim: batches and worker processes give the single-process
results."""
import json
import subprocess
import sys
from pathlib import Path

from libloom import PyKeywordProcessor

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def run_example(name, *args):
    result = subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, args)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    return result


def test_quickstart_prints_what_its_comments_say():
    output = run_example("quickstart.py").stdout.splitlines()
    assert output[0] == "['NYC', 'Cologne', 'Python', 'C++', 'Straße']"
    assert " 39-46  'STRASSE' -> Straße" in output
    assert "From NYC to Cologne: Python, C++ and Straße names (but not in New Yorker)." in output
    assert "[['NYC'], [], ['Python']]" in output
    assert "['company']" in output
    assert output[-1] == "6 keywords survived a pickle round trip"


def sample_processor():
    processor = PyKeywordProcessor()
    for line in (EXAMPLES / "sample_keywords.txt").read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            keyword, _, clean_name = (part.strip() for part in line.partition("=>"))
            processor.add_keyword(keyword, clean_name or None)
    return processor


def test_batch_extract_equals_one_call_over_the_whole_file(tmp_path):
    texts = tmp_path / "texts.txt"
    run_example("corpus.py", texts, "--texts", 1003, "--seed", 7)
    lines = texts.read_text(encoding="utf-8").splitlines()
    assert len(lines) == 1003

    found = tmp_path / "found.jsonl"
    result = run_example("batch_extract.py", texts, "--batch-size", 100, "--output", found)
    batched = [json.loads(line) for line in found.read_text(encoding="utf-8").splitlines()]
    expected = sample_processor().extract_keywords_from_list(lines)
    assert batched == expected  # the last, short batch included
    total = sum(map(len, expected))
    assert result.stdout.startswith(f"{total} keywords found in texts.txt")
    assert "1.00k/1.00k" in result.stderr  # the progress bar reached the end


def test_batch_extract_makes_a_corpus_when_given_no_file():
    assert "keywords found in texts.txt" in run_example(
        "batch_extract.py", "--texts", 50, "--batch-size", 8).stdout


def test_parallel_ways_give_the_single_process_results():
    # parallel.py asserts that every way equals the single-process results.
    output = run_example("parallel.py", "--texts", 3000, "--workers", 2,
                         "--chunk-size", 250).stdout
    assert "3000 texts, 2 workers; every way gave the same results." in output
    for way in ["ProcessPoolExecutor", "Dask bag, LocalCluster", "Dask bag, processes scheduler"]:
        assert way in output
