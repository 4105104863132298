"""The examples run against the installed module, at a small size, and give
what they claim: batches and worker processes give the single-process
results, and worker processes shut down without error output."""
import json
import subprocess
import sys
from pathlib import Path

import pytest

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


def test_parallel_ways_write_the_single_process_results_per_file(tmp_path):
    texts = tmp_path / "texts"
    run_example("corpus.py", texts, "--files", 4, "--texts", 750, "--seed", 3)
    (texts / "part-0004.txt").write_text("", encoding="utf-8")  # no text: no result
    out = tmp_path / "found"
    # parallel.py itself asserts that every way wrote the one-process bytes.
    result = run_example("parallel.py", texts / "*.txt", "--out", out, "--workers", 2)
    assert "5 files, 2 workers; every way wrote the same results as one process." in result.stdout
    assert result.stderr == ""  # workers and the cluster shut down without a word

    processor = sample_processor()
    for way in ["one-process", "process-pool", "dask"]:
        written = sorted((out / way).iterdir())
        assert [path.name for path in written] == [f"part-{i:04d}.jsonl" for i in range(5)]
        for path in written:
            lines = (texts / (path.stem + ".txt")).read_text(encoding="utf-8").splitlines()
            found = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]
            assert found == processor.extract_keywords_from_list(lines), (way, path.name)


# Records what the pool's initializer and the Dask plugin are given, runs
# parallel.py's ways in the case-sensitive mode (the test above runs the
# default one), then on a running cluster that the plugin carries the file
# to, and says which saved files are left.
SAVED_FILE_DRIVER = """
import json, os, sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import parallel
from corpus import make_processor
from dask.distributed import Client, LocalCluster

given = []

class RecordingPool(parallel.ProcessPoolExecutor):
    def __init__(self, *args, **kwargs):
        given.append({"way": "pool", "initargs": [[type(arg).__name__, str(arg)]
                                                   for arg in kwargs["initargs"]]})
        super().__init__(*args, **kwargs)

register_plugin = parallel.Client.register_plugin

def recording_register_plugin(self, plugin, *args, **kwargs):
    given.append({"way": "dask", "saved_file": plugin.saved_file,
                  "carried": None if plugin.contents is None else len(plugin.contents),
                  "processor": repr(plugin.processor)})
    return register_plugin(self, plugin, *args, **kwargs)

parallel.ProcessPoolExecutor = RecordingPool
parallel.Client.register_plugin = recording_register_plugin

if __name__ == "__main__":
    here = Path(sys.argv[2])
    paths = sorted((here / "texts").glob("*.txt"))
    parallel.run_ways(make_processor(case_sensitive=True), paths, here / "found", 2)
    processor = make_processor()
    parallel.extract_in_one_process(processor, paths, here / "found" / "default")
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None,
                      scheduler_kwargs={"dashboard_address": ":0"}) as cluster, \\
            Client(cluster) as client:
        parallel.extract_with_dask(processor, paths, here / "found" / "remote", 2,
                                   cluster.scheduler_address)
        copies = client.run(lambda dask_worker: os.listdir(dask_worker.local_directory))
    parallel.extract_with_process_pool(processor, paths, here / "found" / "kept", 2,
                                       saved_file=here / "kept.loom")
    print(json.dumps({"given": given, "copies_left": sorted(sum(copies.values(), []))}))
"""


def test_workers_load_a_saved_file_that_is_removed_afterwards(tmp_path):
    texts = tmp_path / "texts"
    run_example("corpus.py", texts, "--files", 3, "--texts", 400, "--seed", 13)
    (tmp_path / "driver.py").write_text(SAVED_FILE_DRIVER, encoding="utf-8")
    # run_ways itself asserts that the pool and Dask wrote the one-process bytes.
    result = subprocess.run([sys.executable, str(tmp_path / "driver.py"), str(EXAMPLES),
                             str(tmp_path)], capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    report = json.loads(result.stdout.splitlines()[-1])
    pool, local, remote, kept = report["given"]

    # A path, not a processor, in a temporary folder gone afterwards.
    [(kind, initarg)] = pool["initargs"]
    pool_file = Path(initarg)
    assert kind == "str" and pool_file.name == "processor.loom"
    assert local["carried"] is None and local["processor"] == "None"
    for used in [pool_file, Path(local["saved_file"])]:
        assert not used.parent.exists(), used

    # A cluster the driver did not start gets the file's bytes; each worker's
    # copy goes with the plugin.
    assert remote["saved_file"] == "processor.loom" and remote["carried"] > 1000
    assert remote["processor"] == "None"
    assert "processor.loom" not in report["copies_left"]
    assert same_files(tmp_path / "found" / "default", tmp_path / "found" / "remote")

    # A file the caller names is kept, and loads to the same processor.
    assert kept["initargs"] == [["str", str(tmp_path / "kept.loom")]]
    saved = PyKeywordProcessor.load(tmp_path / "kept.loom")
    assert not saved.case_sensitive and len(saved) == len(sample_processor())
    assert same_files(tmp_path / "found" / "default", tmp_path / "found" / "kept")


def same_files(folder, other):
    names = sorted(path.name for path in folder.iterdir())
    return names == sorted(path.name for path in other.iterdir()) and all(
        (folder / name).read_bytes() == (other / name).read_bytes() for name in names)


README = EXAMPLES.parent / "README.md"

# Runs the README's scale-out code (written to readme_scale_out.py) and
# examples/parallel.py the way a user would call them: str paths in one
# call and Paths in another, into output folders that do not exist yet.
SCALE_OUT_DRIVER = """
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import parallel
import readme_scale_out
from corpus import make_processor

if __name__ == "__main__":
    processor = make_processor()
    here = Path(sys.argv[2])
    paths = sorted(str(path) for path in (here / "texts").glob("*.txt"))
    found = str(here / "found")
    readme_scale_out.extract_files(processor, paths, found + "/pool/new")
    readme_scale_out.extract_files_with_dask(processor, map(Path, paths), here / "found" / "dask")
    parallel.extract_with_process_pool(processor, paths, found + "/parallel-pool", 2)
    parallel.extract_with_dask(processor, paths, found + "/parallel-dask/new", 2)
    readme_scale_out.extract_parquet_with_dask(processor, str(here / "parquet"),
                                               found + "/parquet/new")
    readme_scale_out.extract_parquet_with_dask(processor, here / "parquet",
                                               here / "found" / "parquet-path" / "new")
"""


def test_the_readme_scale_out_code_makes_its_folder_takes_str_or_path_and_keeps_names(tmp_path):
    readme = README.read_text(encoding="utf-8")
    section = readme.split("## Scaling out", 1)[1].split("\n## ", 1)[0]
    blocks = [block.split("```", 1)[0] for block in section.split("```python\n")[1:]]
    assert len(blocks) == 3
    (tmp_path / "readme_scale_out.py").write_text("\n".join(blocks), encoding="utf-8")
    (tmp_path / "driver.py").write_text(SCALE_OUT_DRIVER, encoding="utf-8")
    texts = tmp_path / "texts"
    run_example("corpus.py", texts, "--files", 3, "--texts", 300, "--seed", 5)
    pq = pytest.importorskip("pyarrow.parquet")
    pa = pytest.importorskip("pyarrow")
    (tmp_path / "parquet").mkdir()
    all_lines = []
    for path in sorted(texts.iterdir()):
        lines = path.read_text(encoding="utf-8").splitlines()
        all_lines += lines
        pq.write_table(pa.table({"text": lines}), tmp_path / "parquet" / (path.stem + ".parquet"))
    result = subprocess.run([sys.executable, str(tmp_path / "driver.py"), str(EXAMPLES), str(tmp_path)],
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr

    processor = sample_processor()
    for way in ["pool/new", "dask", "parallel-pool", "parallel-dask/new"]:
        written = sorted((tmp_path / "found" / way).iterdir())
        assert [path.name for path in written] == [f"part-{i:04d}.jsonl" for i in range(3)], way
        for path in written:
            lines = (texts / (path.stem + ".txt")).read_text(encoding="utf-8").splitlines()
            found = [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]
            assert found == processor.extract_keywords_from_list(lines), (way, path.name)
    # The Parquet results, numbered by Dask, hold every text's in order.
    for way in ["parquet/new", "parquet-path/new"]:
        written = sorted((tmp_path / "found" / way).iterdir())
        assert [path.name for path in written] == [f"part.{i}.parquet" for i in range(3)], way
        found = [names for path in written
                 for names in pq.read_table(path).column("found").to_pylist()]
        assert found == processor.extract_keywords_from_list(all_lines), way


def test_dask_parquet_writes_the_single_process_results_per_file(tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    pa = pytest.importorskip("pyarrow")
    texts = tmp_path / "texts"
    run_example("corpus.py", texts, "--files", 3, "--texts", 700, "--seed", 11)
    # Names whose order by value differs from their order as strings, null
    # rows, and a file without rows.
    columns = {}
    for index, path in zip([2, 9, 10], sorted(texts.glob("*.txt"))):
        lines = path.read_text(encoding="utf-8").splitlines()
        columns[f"part-{index}"] = [None if row % 7 == 3 else line
                                    for row, line in enumerate(lines)]
    columns["part-11"] = []
    folder = tmp_path / "parquet"
    folder.mkdir()
    for name, column in columns.items():
        pq.write_table(pa.table({"text": pa.array(column, pa.string())}),
                       folder / f"{name}.parquet")
    out = tmp_path / "found" / "new"
    # dask_parquet.py itself asserts that Dask wrote the one-process results.
    result = run_example("dask_parquet.py", folder, "--out", out, "--workers", 2)
    assert "4 files, 2 workers; Dask wrote the same results as one process." in result.stdout
    assert result.stderr == ""

    processor = sample_processor()
    for way in ["one-process", "dask"]:
        written = sorted(path.name for path in (out / way).iterdir())
        assert written == sorted(f"{name}.parquet" for name in columns), way
        for name, column in columns.items():
            found = pq.read_table(out / way / f"{name}.parquet").column("found").to_pylist()
            expected = [None if text is None else names for text, names in
                        zip(column, processor.extract_keywords_from_list(
                            [text or "" for text in column]))]
            assert found == expected, (way, name)
