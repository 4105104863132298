"""Reading and rewriting saved processor files in tests: the header, the
section table and the checksum, as docs/FILE_FORMAT.md lays them out."""
import mmap
import struct

import numpy as np

HEADER = struct.Struct("<8sIIIIQQ24x")
ENTRY = struct.Struct("<IIQQ")
SECTIONS = ["counts", "nodes", "buckets", "long_keys", "start_filter", "chunk_sizes", "records",
            "break_at"]
COUNTS = struct.Struct("<16Q")
COUNT_NAMES = ["keywords", "records", "node_count", "edge_count", "bucket_count", "long_key_bytes",
               "root_keys", "max_depth", "lead0", "lead1", "lead2", "lead3", "filter_shift",
               "filter_sized_for", "filter_words", "chunk_count"]

_M = (1 << 64) - 1
_P1, _P2, _P3 = 0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9
_LANE_KEYS = [0x243F6A8885A308D3, 0x13198A2E03707344, 0xA4093822299F31D0, 0x082EFA98EC4E6C89,
              0x452821E638D01377, 0xBE5466CF34E90C6C, 0xC0AC29B7C97C50DD, 0x3F84D5B5B5470917]


def _mix(x):
    x ^= x >> 33
    x = (x * _P2) & _M
    x ^= x >> 29
    x = (x * _P3) & _M
    return x ^ (x >> 32)


def checksum(data: bytes) -> int:
    """Checksum64 (src/engine/saved/checksum.h), written out with numpy (whose
    uint64 arithmetic wraps around as the definition's does)."""
    padded = bytes(data) + bytes(-len(data) % 64)
    words = np.frombuffer(padded, dtype="<u8").reshape(-1, 8).astype(np.uint64)
    steps = np.arange(len(words), dtype=np.uint64) * np.uint64(_P3)
    keyed = words ^ (np.array(_LANE_KEYS, dtype=np.uint64)[None, :] + steps[:, None])
    products = ((keyed & np.uint64(0xFFFFFFFF)) * (keyed >> np.uint64(32))).sum(axis=0, dtype=np.uint64)
    sums = words.sum(axis=0, dtype=np.uint64)
    value = (len(data) * _P1) & _M
    for lane in range(8):
        value = ((value ^ _mix((int(products[lane]) + lane * _P2) & _M)) * _P1) & _M
        value = ((value ^ _mix((int(sums[lane]) + lane * _P3) & _M)) * _P1) & _M
    return _mix(value ^ len(data))


class SavedFile:
    """A saved file's bytes, with its sections by name; seal() recomputes the
    checksum after an edit, as a hostile writer would."""

    def __init__(self, data: bytes):
        self.data = bytearray(data)
        self.sections = {}
        for i, name in enumerate(SECTIONS):
            _, _, offset, size = ENTRY.unpack_from(self.data, HEADER.size + i * ENTRY.size)
            self.sections[name] = (offset, size)

    def offset(self, section: str) -> int:
        return self.sections[section][0]

    def counts(self) -> dict:
        return dict(zip(COUNT_NAMES, COUNTS.unpack_from(self.data, self.offset("counts"))))

    def set_count(self, name: str, value: int) -> None:
        struct.pack_into("<Q", self.data, self.offset("counts") + 8 * COUNT_NAMES.index(name), value)

    def node(self, n: int) -> list:
        return list(struct.unpack_from("<4I", self.data, self.offset("nodes") + 16 * n))

    def set_node(self, n: int, node) -> None:
        struct.pack_into("<4I", self.data, self.offset("nodes") + 16 * n, *node)

    def edges(self):
        """(offset of the child field, parent, child field) of every edge."""
        start, size = self.sections["buckets"]
        for bucket in range(start, start + size, 64):
            for slot in range(4):
                child = struct.unpack_from("<I", self.data, bucket + 48 + 4 * slot)[0]
                if child:
                    parent = struct.unpack_from("<I", self.data, bucket + 32 + 4 * slot)[0]
                    yield bucket + 48 + 4 * slot, parent, child

    def replace_section(self, section: str, data: bytes) -> None:
        """Gives a section new bytes, moving the sections after it as the
        writer lays them out (each at the next multiple of 64)."""
        parts = {name: bytes(self.data[offset:offset + size]) for name, (offset, size) in self.sections.items()}
        parts[section] = bytes(data)
        out = bytearray(self.data[:HEADER.size + len(SECTIONS) * ENTRY.size])
        for i, name in enumerate(SECTIONS):
            out += bytes(-len(out) % 64)
            self.sections[name] = (len(out), len(parts[name]))
            ENTRY.pack_into(out, HEADER.size + i * ENTRY.size, i + 1, 0, len(out), len(parts[name]))
            out += parts[name]
        struct.pack_into("<Q", out, 24, len(out))
        self.data = out

    def seal(self) -> bytes:
        struct.pack_into("<Q", self.data, 32, checksum(bytes(self.data[HEADER.size:])))
        return bytes(self.data)


def aligned_read_only(data):
    """A read-only view of a copy of data at a page boundary: what loads()
    searches in place."""
    if not data:
        return memoryview(b"")
    pages = mmap.mmap(-1, len(data))
    pages[:] = data
    return memoryview(pages).toreadonly()
