#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/).

The seeds are committed; run this again only when an input format changes
(inputs named regression-* are kept: they are findings of earlier runs):

    python3 fuzz/make_seeds.py

Each input format is described at the top of its fuzzer's source (the
host_objects fuzzer's in host_objects/script.h).
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def raw_deflate(data, level=6):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def member(data, header=b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03"):
    return header + raw_deflate(data) + struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)


def every_optional_field(data):
    header = b"\x1f\x8b\x08\x1e\x00\x00\x00\x00\x00\x03" + b"\x03\x00xyz" + b"name\x00" + b"note\x00" + b"\xab\xcd"
    return member(data, header)


TEXT = b"the quick brown fox jumps over the lazy dog; " * 12 + bytes(range(64))


def write_corpus(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    # Inputs kept from findings ("regression-*") stay.
    for old in os.listdir(folder):
        if not old.startswith("regression-"):
            os.remove(os.path.join(folder, old))
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


# ----- gzip_read_fuzzer: flags, source length, source, reader plan, operations


def read_seed(source, file_source=False, plan=b"", operations=b""):
    flags = 1 if file_source else 0
    out = bytes([flags]) + struct.pack("<H", len(source)) + source
    if not file_source:
        out += bytes([len(plan)]) + plan
    return out + operations


def read_op(count):
    return b"\x00" + struct.pack("<H", count)


def seek_absolute(position):
    return b"\x01" + struct.pack("<H", position)


def seek_relative(offset):
    return b"\x02" + struct.pack("<h", offset)


TELL = b"\x04"
AT_END = b"\x05"

one = member(TEXT)
two = member(TEXT[:200]) + member(TEXT[200:])
plan_small = bytes([1, 7, 3, 47])            # sizes 1, 7, 3 and 47 bytes
plan_odd = bytes([0x40 | 5, 0x80, 0xC0 | 9, 50])  # longer than asked, a failure, an error with bytes, 3 KB
reads = read_op(1) + read_op(100) + TELL + read_op(7) + AT_END + read_op(4096)
seeks = read_op(300) + seek_relative(-200) + read_op(50) + seek_absolute(10) + TELL + read_op(4096) + seek_absolute(0)

write_corpus("gzip_read", {
    "member-reader": read_seed(one, plan=plan_small, operations=reads),
    "member-file-seeks": read_seed(one, file_source=True, operations=seeks),
    "two-members": read_seed(two, plan=plan_small, operations=reads),
    "two-members-file": read_seed(two, file_source=True, operations=seeks),
    "optional-fields": read_seed(every_optional_field(TEXT), plan=bytes([2]), operations=reads),
    "odd-reader": read_seed(one, plan=plan_odd, operations=reads),
    "plain-text": read_seed(TEXT[:300], file_source=True, operations=seeks),
    "member-then-text": read_seed(one + b"not gzip", plan=plan_small, operations=reads + seeks),
    "truncated": read_seed(one[:len(one) // 2], operations=reads),
    "bad-crc": read_seed(one[:-8] + b"\x00\x00\x00\x00" + one[-4:], file_source=True, operations=reads),
    "lone-magic": read_seed(b"\x1f", operations=reads),
    "empty": read_seed(b"", operations=reads),
})


# ----- gzip_write_fuzzer: flags, failing calls, operations


def write_seed(flags, operations, failing=()):
    out = bytes([flags])
    if flags & 2:
        out += bytes([len(failing)]) + b"".join(struct.pack("<H", call - 1) for call in failing)
    return out + operations


def write_op(kind, length):
    return b"\x00" + bytes([kind]) + struct.pack("<H", length)


def flush_op(mode_index):
    return b"\x01" + bytes([mode_index])


def forward_seek(distance, scale=0):
    return b"\x02" + bytes([scale]) + struct.pack("<H", distance)


BACKWARD_SEEK = b"\x03" + struct.pack("<H", 5)
WRITE_TELL = b"\x04"
SEEK_FROM_END = b"\x05"

writes = write_op(2, 20000) + write_op(0, 300) + flush_op(2) + write_op(3 + 4 * 5, 40000) + WRITE_TELL
with_seeks = write_op(0, 10) + forward_seek(5) + forward_seek(40000) + BACKWARD_SEEK + write_op(1, 7) + SEEK_FROM_END
flushes = b"".join(write_op(2, 100) + flush_op(i) for i in range(5)) + flush_op(3) + flush_op(3)

write_corpus("gzip_write", {
    "writes": write_seed(0, writes),
    "no-header": write_seed(1, writes + with_seeks),
    "seeks": write_seed(4 << 2, with_seeks),
    "flushes": write_seed(1 << 2, flushes),
    "huffman-only": write_seed(6 << 2, writes),
    "nothing": write_seed(0, b""),
    "failing-writer": write_seed(2, writes + with_seeks, failing=(3, 5)),
    "failing-header": write_seed(2, writes, failing=(1,)),
})


# ----- host_objects_fuzzer: operations, each an opcode and its arguments


def count_code(value):
    table = [0, 1, 2, 7, 100, 4095, 4096, 4097, 16384, 65536, -1, -2, -100,
             -2**31, 2**31 - 1, 2**31 - 2, 268435457, 1 << 20]
    if value in table:
        return bytes([table.index(value)])
    assert 0 <= value < 256 - len(table)
    return bytes([value + len(table)])


# Plans: the actions' kinds, what a plan's target may be besides a slot, and
# what a drop may name besides a slot.
(SET_BUFFER, RESIZE_BUFFER, CONSTRUCT, CLOSE, WRITE, WRITE_BLOCK, READ, READ_BLOCK, PROCESS_BOUND_BLOCK, SEEK,
 GETTERS, BIND, DROP) = range(13)
OWN_STREAM = 10
DROP_TARGET, DROP_SELF = 10, 11


class Script:
    """Operations with their slots; operations on streams and blocks name
    their target by its rank among the slots of that kind, as the fuzzer
    picks it."""

    def __init__(self):
        self.out = b""
        self.kinds = {}

    def _put(self, slot, kind):
        self.kinds[slot] = kind

    def _rank(self, kind, slot):
        return bytes([sorted(s for s, k in self.kinds.items() if k == kind).index(slot)])

    def reader(self, slot, source, binary=True, plan=b""):
        self.out += bytes([0, 0 if binary else 1]) + struct.pack("<H", len(source)) + source + bytes([len(plan)]) + plan + bytes([slot])
        self._put(slot, "reader")
        return self

    def writer(self, slot, failing=b""):
        self.out += bytes([1, len(failing)]) + failing + bytes([slot])
        self._put(slot, "writer")
        return self

    def block(self, slot, size, bare=False):
        self.out += bytes([2, 0 if bare else 1, slot]) + (b"" if bare else struct.pack("<H", size))
        self._put(slot, "block")
        return self

    def block_writer(self, slot):
        self.out += bytes([3, 1, slot])
        self._put(slot, "blockwriter")
        return self

    def binary_stream(self, slot):
        self.out += bytes([3, 0, slot])
        self._put(slot, "binary")
        return self

    def folder_item(self, slot, choice, content=b""):
        self.out += bytes([4, choice, slot]) + (struct.pack("<H", len(content)) + content if choice == 0 else b"")
        self._put(slot, "item")
        return self

    def construct(self, slot, constructor, first, second=0, write=False):
        self.out += bytes([5, constructor, 1 if write else 0, first, second, slot])
        self._put(slot, "stream")
        return self

    def call(self, opcode, slot, *arguments):
        self.out += bytes([opcode]) + self._rank("stream", slot) + b"".join(arguments)
        return self

    def write(self, slot, data):
        return self.call(6, slot, struct.pack("<H", len(data)) + data)

    def seek(self, slot, magnitude, negative=False, relative=True):
        return self.call(12, slot, count_code(magnitude), bytes([1 if negative else 0, 1 if relative else 0]))

    def drop(self, slot):
        self.out += bytes([14, slot])
        self.kinds.pop(slot, None)
        return self

    def get_buffer(self, slot, target):
        self.call(16, slot, bytes([target]))
        self._put(target, "block")
        return self

    def block_call(self, opcode, slot, *arguments):
        self.out += bytes([opcode]) + self._rank("block", slot) + b"".join(arguments)
        return self

    def plan(self, slot, actions, target=OWN_STREAM):
        """Gives the host object in the slot actions, each (call, kind, arguments)."""
        self.out += bytes([20, slot, target, len(actions)])
        for call, kind, arguments in actions:
            self.out += bytes([call - 1, kind]) + arguments
        return self

    def forget(self, slot):
        """An action dropped the slot."""
        self.kinds.pop(slot, None)
        return self



def act(call, kind, arguments=b""):
    return (call, kind, arguments)


def act_write(call, data):
    return act(call, WRITE, bytes([len(data)]) + data)


def act_seek(call, magnitude, negative=False, relative=True):
    return act(call, SEEK, count_code(magnitude) + bytes([1 if negative else 0, 1 if relative else 0]))


def act_construct(call, choice, first, second=0, write=False):
    return act(call, CONSTRUCT, bytes([choice, 1 if write else 0, first, second]))


gz = member(TEXT)
reading = (Script().reader(0, gz, plan=bytes([7, 0x40 | 3, 20])).construct(1, 3, 0)
           .call(8, 1, count_code(100)).call(9, 1).call(8, 1, count_code(7)).seek(1, 50, negative=True)
           .call(19, 1).call(8, 1, count_code(4096)).call(13, 1).call(19, 1))
writing = (Script().writer(0).construct(1, 7, 0).write(1, TEXT[:200]).block(2, 300)
           .block_call(18, 2, bytes([150]) + TEXT[:150]).call(15, 1, bytes([2])).call(7, 1, count_code(100))
           .seek(1, 4096).call(19, 1).call(13, 1))
shared = Script().block(2, 4096).reader(0, gz).writer(1).construct(3, 5, 0, 2).construct(4, 9, 1, 2).call(10, 3, bytes([4]))
for _ in range(6):
    shared.call(11, 3)
shared.call(13, 4)
files = (Script().folder_item(0, 0, gz).construct(1, 2, 0).call(8, 1, count_code(4096)).call(19, 1)
         .folder_item(2, 1).construct(3, 6, 2).write(3, TEXT).drop(3)
         .folder_item(4, 2).construct(5, 6, 4).folder_item(6, 3).construct(7, 2, 6).call(8, 7, count_code(10))
         .folder_item(8, 4).construct(9, 2, 8))
binary = (Script().binary_stream(0).construct(1, 10, 0, write=False).write(1, TEXT).call(13, 1)
          .binary_stream(2).construct(3, 10, 2, write=True).write(3, TEXT[:10]).drop(3))
odd = (Script().block(0, 0, bare=True).reader(1, gz).construct(2, 5, 1, 0).call(9, 2).get_buffer(2, 3)
       .writer(4).construct(5, 9, 4, 0).call(7, 5, count_code(2**31 - 1)).call(8, 2, count_code(2**31 - 1))
       .call(8, 2, count_code(-1)).block(6, 64).call(15, 2, bytes([6])).block_call(17, 6, struct.pack("<H", 8))
       .call(9, 2).call(15, 2, bytes([9])).call(9, 2).seek(2, 2**31 - 1))
objects = (Script().reader(0, gz, binary=False).writer(1).construct(2, 1, 1, 0, write=False).call(8, 2, count_code(100))
           .construct(3, 1, 1, 0, write=True).write(3, TEXT[:50]).call(13, 3).drop(1).drop(0))
failing = (Script().reader(0, gz, plan=bytes([10, 0x80, 10, 0xC0 | 5])).construct(1, 3, 0).call(8, 1, count_code(4096))
           .writer(2, failing=bytes([1, 3])).construct(3, 7, 2).write(3, TEXT).call(13, 3))
rebind = (Script().block(2, 4096).reader(0, gz).writer(1).construct(3, 5, 0, 2).construct(4, 9, 1, 2)
          .call(10, 3, bytes([4])).call(11, 3).call(10, 3, bytes([4])).call(10, 3, bytes([0])).call(11, 3))


# Host objects that act back. Readers give 7 bytes a Read, so that every
# block call and Read calls them; the header check at construction takes the
# first four routine calls (two Reads, two LastErrors). Writers get the
# header at construction (calls 1 and 2) and then nothing until 16 KB of
# compressed data are waiting, or a Close.
small_reads = bytes([7])
# A reader stream in slot 1 with a 4 KB block (slot 2), and a second block (slot 3).
def acting_reader(actions, target=OWN_STREAM):
    return (Script().reader(0, gz, plan=small_reads).block(2, 4096).block(3, 64).plan(0, actions, target)
            .construct(1, 5, 0, 2))

replace_buffer = (acting_reader([act(6, SET_BUFFER, bytes([3])), act(12, SET_BUFFER, bytes([9]))])
                  .call(9, 1).call(9, 1).call(9, 1).call(11, 1))
resize_buffer = (acting_reader([act(5, RESIZE_BUFFER, struct.pack("<H", 16)), act(9, RESIZE_BUFFER, struct.pack("<H", 8192))])
                 .call(9, 1).call(9, 1).call(11, 1).call(9, 1))
construct_back = (Script().reader(0, gz, plan=small_reads).reader(5, gz).block(2, 4096)
                  .plan(0, [act_construct(1, 3, 5, 2), act_construct(6, 1, 5), act_construct(11, 0, 6)])
                  .construct(1, 5, 0, 2).call(8, 1, count_code(100)).call(9, 1).folder_item(6, 0, gz)
                  .call(8, 1, count_code(4096)).writer(7).plan(7, [act_construct(3, 1, 7), act_construct(4, 3, 7, 2)])
                  .construct(8, 7, 7).write(8, TEXT).call(13, 8))
close_back = (acting_reader([act(5, CLOSE), act(9, GETTERS)]).call(8, 1, count_code(4096)).call(19, 1)
              .writer(4).plan(4, [act(3, CLOSE), act(4, WRITE_BLOCK, count_code(10))]).construct(5, 7, 4)
              .write(5, TEXT).call(13, 5))
write_back = (Script().writer(0).plan(0, [act_write(3, TEXT[:40]), act_write(4, b"")]).construct(1, 7, 0)
              .writer(2).construct(3, 7, 2).write(1, TEXT).call(13, 1)
              .reader(4, gz, plan=small_reads).plan(4, [act_write(3, TEXT[:90]), act_write(6, TEXT[:5])], target=3)
              .construct(5, 3, 4).call(8, 5, count_code(4096)).call(13, 3))
# A writer stream in slot 1 over a block of noise in slot 2 (opcode 21):
# deflate keeps the first 16 KB, and the second WriteBlock, over new noise,
# hands data over (routine calls 3 and 4).
def noisy_writer(actions):
    script = Script().block(2, 16384).block_call(21, 2, b"\x01").writer(0).plan(0, actions).construct(1, 9, 0, 2)
    script.call(7, 1, count_code(16384)).block_call(21, 2, b"\x02")
    return script.call(7, 1, count_code(16384)).call(7, 1, count_code(4096)).call(13, 1)


write_block_back = noisy_writer([act(3, WRITE_BLOCK, count_code(100)), act(4, RESIZE_BUFFER, struct.pack("<H", 100))])
replace_buffer_writing = noisy_writer([act(3, GETTERS), act(4, SET_BUFFER, bytes([9]))])
read_back = (Script().reader(0, gz, plan=small_reads).reader(2, member(TEXT[:300]))
             .plan(0, [act(1, READ, count_code(4)), act(3, READ, count_code(7)), act(6, READ, count_code(100))])
             .construct(1, 3, 0).construct(3, 3, 2)
             .plan(0, [act(1, READ, count_code(50)), act(3, READ_BLOCK), act(5, READ, count_code(0))], target=3)
             .call(8, 1, count_code(100)).call(8, 3, count_code(20)))
read_block_back = (acting_reader([act(3, READ_BLOCK), act(6, READ, count_code(1)), act(8, PROCESS_BOUND_BLOCK)])
                   .call(9, 1).call(8, 1, count_code(200)).call(9, 1))
bound_back = (Script().block(2, 4096).reader(0, gz, plan=small_reads).block_writer(3)
              .construct(1, 5, 0, 2).call(10, 1, bytes([3]))
              .plan(3, [act(1, READ, count_code(10)), act(2, PROCESS_BOUND_BLOCK), act(3, READ_BLOCK),
                        act_seek(4, 0, relative=False), act(5, CLOSE)])
              .call(11, 1).call(11, 1).call(11, 1).call(11, 1).call(11, 1))
seek_back = (acting_reader([act_seek(5, 10, relative=False), act_seek(6, 0), act_seek(8, 3, negative=True)])
             .call(8, 1, count_code(50)).seek(1, 200).call(8, 1, count_code(100))
             .writer(4).plan(4, [act_seek(3, 5), act_seek(4, 0)]).construct(5, 7, 4).write(5, TEXT).call(13, 5))
getters_back = (acting_reader([act(1, GETTERS), act(2, GETTERS), act(5, GETTERS)]).call(9, 1)
                .writer(4).plan(4, [act(1, GETTERS), act(3, GETTERS)]).construct(5, 7, 4).write(5, TEXT).call(13, 5))
bind_back = (Script().block(2, 4096).reader(0, gz, plan=small_reads).block_writer(3).block_writer(4)
             .construct(1, 5, 0, 2).call(10, 1, bytes([3]))
             .plan(0, [act(1, BIND, bytes([3]))])
             .plan(3, [act(1, BIND, bytes([4])), act(1, GETTERS)])
             .plan(4, [act(1, BIND, bytes([9]))])
             .call(11, 1).call(11, 1).call(11, 1))
drop_back = (Script().reader(0, gz, plan=small_reads).plan(0, [act(5, DROP, bytes([DROP_TARGET])), act(6, DROP, bytes([DROP_SELF]))])
             .construct(1, 3, 0).call(8, 1, count_code(4096)).forget(1).forget(0)
             .writer(2).plan(2, [act(3, DROP, bytes([DROP_TARGET])), act(4, READ_BLOCK)]).construct(3, 7, 2)
             .write(3, TEXT).call(13, 3).forget(3)
             .writer(4).plan(4, [act(3, DROP, bytes([DROP_TARGET]))]).construct(5, 7, 4).write(5, TEXT).drop(5))
# Two deep: the reader's Read reads a second stream, whose reader reads the first.
nested_back = (Script().reader(0, gz, plan=small_reads).reader(2, gz, plan=small_reads)
               .construct(1, 3, 0).construct(3, 3, 2)
               .plan(0, [act(5, READ, count_code(30)), act(7, CLOSE)], target=3)
               .plan(2, [act(5, READ, count_code(30)), act(6, READ, count_code(30)), act(9, SEEK, count_code(0) + b"\x00\x00")], target=1)
               .call(8, 1, count_code(4096)).call(8, 3, count_code(4096)))

# The bound writer calls the reader once its block is read: each call runs
# (Read, ReadBlock, a nested ProcessBoundBlock, Close, then a Constructor
# over another reader and block, which opens the stream again).
bound_calls_reader = (Script().block(2, 4096).block(4, 64).reader(0, gz, plan=small_reads).reader(5, gz).block_writer(3)
                      .construct(1, 5, 0, 2).call(10, 1, bytes([3]))
                      .plan(3, [act(1, READ, count_code(100)), act(2, READ_BLOCK), act(3, PROCESS_BOUND_BLOCK),
                                act(5, CLOSE), act_construct(6, 3, 5, 4)])
                      .call(11, 1).call(11, 1).call(11, 1).call(11, 1).call(11, 1).call(11, 1))
# A writer stream's own finish, in its destruction, writes to its sink, whose
# host code calls the dying stream (its owner): a Buffer set takes nothing,
# the stream methods are refused. The finish's first Write is the sink's
# third call (the header took two).
in_destruction = (Script().writer(0).block(2, 64)
                  .plan(0, [act(3, GETTERS), act(3, SET_BUFFER, bytes([2])), act_write(3, b"abc"), act(3, CLOSE),
                            act_construct(3, 1, 0), act_seek(3, 10)])
                  .construct(1, 7, 0).write(1, TEXT).drop(1))
# A reader's destruction lets go of its bound ZStreamWriter, whose finish
# writes to its sink, whose host code calls the dying reader from the slot it
# was dropped from: a Bind and a Buffer set take nothing, the stream methods
# are refused.
in_destruction_release = (Script().block(2, 4096).block(6, 64).reader(0, gz, plan=small_reads).writer(3).block_writer(5)
                          .construct(1, 5, 0, 2).construct(4, 7, 3).write(4, TEXT).call(10, 1, bytes([4])).drop(4)
                          .plan(3, [act(1, BIND, bytes([5])), act(1, SET_BUFFER, bytes([6])), act(1, CLOSE),
                                    act(1, READ, count_code(10)), act_construct(1, 3, 0, 2)], target=1)
                          .drop(1))
# A Bind run by a let-go writer's finish on a reader that is only inside a
# Bind of its own works: that binding is the one ProcessBoundBlock calls.
bind_from_release = (Script().block(2, 4096).reader(0, gz, plan=small_reads).writer(3).block_writer(5).block_writer(6)
                     .construct(1, 5, 0, 2).construct(4, 7, 3).write(4, TEXT).call(10, 1, bytes([4])).drop(4)
                     .plan(3, [act(1, BIND, bytes([5]))], target=1)
                     .call(10, 1, bytes([6])).call(11, 1).call(11, 1))

write_corpus("host_objects", {name: script.out for name, script in {
    "reading": reading, "writing": writing, "shared-buffer": shared, "files": files, "binary-stream": binary,
    "odd-blocks-and-counts": odd, "zstream-objects": objects, "failing-objects": failing, "rebind": rebind,
    "act-replace-buffer": replace_buffer, "act-replace-buffer-writing": replace_buffer_writing, "act-resize-buffer": resize_buffer, "act-construct": construct_back,
    "act-close": close_back, "act-write": write_back, "act-write-block": write_block_back, "act-read": read_back,
    "act-read-block": read_block_back, "act-in-bound-writer": bound_back, "act-seek": seek_back,
    "act-getters": getters_back, "act-bind": bind_back, "act-drop": drop_back, "act-two-deep": nested_back,
    "act-bound-writer-calls-reader": bound_calls_reader, "act-in-destruction": in_destruction,
    "act-in-destruction-release": in_destruction_release, "act-bind-from-released-writer": bind_from_release,
}.items()})
