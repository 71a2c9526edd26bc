"""Data streams: lazy, re-entrant containers of data items.

A :class:`DataStream` wraps a generator function that is called again at every
iteration, so a stream can be iterated any number of times, each time from its
first item, and nothing is read until items are asked for. Operations derive new
streams (map, filter, chain, zip, flatten, shuffle, train/test split,
augmentation) without reading their sources; ``stream | module`` hands a stream
to a block or workflow.
"""
import csv
import glob
import os
import random
from collections.abc import Iterable

import ijson

from divevi_ro_zera.deps.brevane_core.augmentors import AugmentorBase
from divevi_ro_zera.deps.brevane_core.toolkit import fileio, use_channel
from divevi_ro_zera.deps.brevane_core.toolkit.errors import error_handler

log = use_channel("DATSTRM")
error = error_handler.get(log)


def _identity(data_item):
    return data_item


class DataStream:
    """A lazy, re-entrant stream of data items built over a generator function."""

    def __init__(self, generator_func, *args, **kwargs):
        if not callable(generator_func):
            error("<COR83886275E>", TypeError("Data stream `generator_func` is not callable."))
        self.generator_func = generator_func
        self.generator_args = args
        self.generator_kwargs = kwargs
        self._length = None

    # --- construction from data ------------------------------------------------------------

    @classmethod
    def from_iterable(cls, data):
        """A stream over an iterable; a fresh iterator over ``data`` at every iteration (nothing copied)."""
        error.type_check("<COR88684982E>", Iterable, data=data)

        def generator_func():
            return iter(data)

        return cls(generator_func)

    @classmethod
    def from_json_array(cls, filename):
        """One data item per element of the file's top-level JSON array, parsed incrementally."""
        error.file_check("<COR39609575E>", filename)

        def generator_func():
            with open(filename, "rb") as json_fh:
                log.debug2("Loading JSON array file: {}".format(filename))
                try:
                    for item_idx, item in enumerate(ijson.items(json_fh, "item")):
                        log.debug2("Loading object index %d", item_idx)
                        yield item
                except ijson.JSONError:
                    error("<COR85596551E>", ValueError("Invalid JSON object in `{}`".format(filename)))

        return cls(generator_func)

    @classmethod
    def from_csv(cls, filename, *args, skip=0, **kwargs):
        """One data item (a list of field texts) per row of a CSV file; ``skip`` raw lines dropped first."""
        if not os.path.isfile(filename):
            error("<COR82308234E>", FileNotFoundError(
                "csv filename `{}` does not exist or is not a regular file.".format(filename)))

        def generator_func(*csv_args, **csv_kwargs):
            with open(filename, "r", encoding="utf8", errors="strict") as fh:
                for _ in range(skip):
                    if not fh.readline():
                        return
                yield from csv.reader(fh, *csv_args, **csv_kwargs)

        return cls(generator_func, *args, **kwargs)

    @classmethod
    def from_txt(cls, filename):
        """One data item per line of a UTF-8 text file, without its line break."""
        error.file_check("<COR79693043E>", filename)

        def generator_func():
            with open(filename, "r", encoding="utf8", errors="strict") as fh:
                for line in fh:
                    yield line.rstrip("\r\n")

        return cls(generator_func)

    @classmethod
    def from_file(cls, filename: str):
        """A stream over one file, read as JSON array, CSV or text by its extension."""
        if not isinstance(filename, str):
            raise TypeError(f"filename must be text, got {type(filename).__name__}")
        extension = os.path.splitext(filename)[1].lower()
        if extension == ".json":
            log.debug2("Detected .json extension, loading {} as a json file".format(filename))
            return DataStream.from_json_array(filename)
        if extension == ".csv":
            log.debug2("Detected .csv extension, loading {} as a csv file".format(filename))
            return DataStream.from_csv(filename)
        log.debug2("Loading {} as a raw text file".format(filename))
        return DataStream.from_txt(filename)

    @classmethod
    def _from_collection(cls, dirname, extension, file_opener):
        """One data item per file of ``dirname`` whose name ends in ``.extension``, as ``file_opener`` reads it."""
        if not os.path.exists(dirname):
            error("<COR82306771E>", FileNotFoundError(
                "Could not find text collection directory `{}`".format(dirname)))
        if not os.path.isdir(dirname):
            error("<COR82306849E>", NotADirectoryError(
                "Text collection path `{}` is not a directory".format(dirname)))

        def generator_func():
            for path in glob.glob(os.path.join(dirname, "*." + extension)):
                yield file_opener(path)

        return cls(generator_func)

    @classmethod
    def from_txt_collection(cls, dirname, extension="txt"):
        """One data item per text file of a directory: the file's whole text."""
        return cls._from_collection(dirname, extension, fileio.load_txt)

    @classmethod
    def from_json_collection(cls, dirname, extension="json"):
        """One data item per JSON file of a directory: the file's parsed content."""
        return cls._from_collection(dirname, extension, fileio.load_json)

    # --- randomness ---------------------------------------------------------------------------

    def train_test_split(self, test_split=0.25, seed=None):
        """Split into (train, test) streams; each item goes to the test stream with probability ``test_split``."""
        assert 0.0 <= test_split <= 1.0
        if seed is None:
            seed = random.randint(0, 10000)
        source = self

        def train_generator_func():
            rng = random.Random(seed)
            for data_item in source:
                if rng.random() > test_split:
                    yield data_item

        def test_generator_func():
            rng = random.Random(seed)
            for data_item in source:
                if rng.random() <= test_split:
                    yield data_item

        cls = type(self)
        return cls(train_generator_func), cls(test_generator_func)

    # --- combinators ----------------------------------------------------------------------------

    def chain(*args):
        """The items of every argument, one argument after the other."""

        def generator_func():
            for stream in args:
                yield from stream

        return DataStream(generator_func)

    def filter(self, func=_identity, *args, **kwargs):
        """The items for which ``func(item, *args, **kwargs)`` is true."""
        error.value_check("<COR59884427E>", callable(func), "filter function is not callable")
        source = self

        def generator_func():
            for data_item in source:
                if func(data_item, *args, **kwargs):
                    yield data_item

        return type(self)(generator_func)

    def shuffle(self, buffer_size, seed=None):
        """The items in a random order, through a buffer of ``buffer_size`` items.

        The process-wide random generator is re-seeded with ``seed`` at the start
        of every iteration, so every iteration yields the same order.
        """
        error.type_check("<COR06395206E>", int, buffer_size=buffer_size)
        error.value_check("<COR78471251E>", buffer_size > 0, "Buffer size must be an int > 0")
        if seed is None:
            seed = random.randint(0, 10000)
        source = self

        def generator_func():
            buffer = []
            random.seed(seed)
            if source._length is not None and source._length <= buffer_size:
                for item in source:
                    buffer.append(item)
                    if len(buffer) >= buffer_size:
                        break
            else:
                count = 0
                for item in source:
                    if count < buffer_size:
                        buffer.append(item)
                        count += 1
                    else:
                        idx = random.randint(0, buffer_size - 1)
                        e = buffer[idx]
                        buffer[idx] = item
                        yield e
            random.shuffle(buffer)
            yield from buffer

        return type(self)(generator_func)

    def eager(self):
        """A stream over a list of all items, read now; later iterations read the list."""
        return type(self).from_iterable(list(self))

    def map(self, func, *args, **kwargs):
        """``func(item, *args, **kwargs)`` for every item."""
        source = self

        def generator_func():
            for data_item in source:
                yield func(data_item, *args, **kwargs)

        return type(self)(generator_func)

    def flatten(self):
        """The elements of every item, item after item (one level)."""
        source = self

        def generator_func():
            for inner in source:
                yield from inner

        return DataStream(generator_func)

    def zip(*args):
        """Tuples of the items of every stream at each position; streams must have equal lengths."""
        error.type_check_all("<COR19533030E>", DataStream, args=args)

        def generator_func():
            sentinel = object()
            iterators = [iter(stream) for stream in args]
            while iterators:
                row = [next(it, sentinel) for it in iterators]
                if all(value is sentinel for value in row):
                    return
                if sentinel in row:
                    error("<COR83794589E>", ValueError("Failed to zip data streams with different lengths."))
                yield tuple(row)

        return DataStream(generator_func)

    def peek(self):
        """The first item of a fresh iteration."""
        for data_item in self:
            return data_item
        error.log_raise("<COR48484123E>", IndexError("Cannot peek empty stream"))

    def augment(self, augmentor, aug_cycles, *, post_augment_func=None, augment_index=None,
                enforce_determinism=True):
        """The items unchanged, then ``aug_cycles`` more passes with each value sent through ``augmentor``."""
        error.type_check("<COR45851623E>", int, aug_cycles=aug_cycles)
        error.type_check("<COR80001982E>", AugmentorBase, augmentor=augmentor)
        error.type_check("<COR87701982E>", bool, enforce_determinism=enforce_determinism)
        error.value_check("<COR56795914E>", aug_cycles > 0, "Augmentation cycles must be an int > 0")
        if post_augment_func is not None and not callable(post_augment_func):
            error("<COR32996115E>", TypeError("Post augmentation operation is not callable"))
        contains_iterables = isinstance(self.peek(), (list, tuple))
        if not contains_iterables and augment_index is not None:
            error("<COR31116115E>", ValueError(
                "augment_index cannot be used unless stream contains lists/tuples"))
        if contains_iterables and augment_index is None:
            error("<COR31316445E>", ValueError(
                "augment_index must be given to augment a stream of lists/tuples"))
        source = self

        def generator_func():
            for cycle in range(aug_cycles + 1):
                for item in source:
                    if contains_iterables and augment_index and len(item) <= augment_index:
                        error("<COR31352545E>", IndexError("augment_index is out of bounds of obj in stream"))
                    augmentable = item if augment_index is None else item[augment_index]
                    if augment_index is not None:
                        # A negative index counts from the end, and that element is the one replaced.
                        target = augment_index if augment_index >= 0 else len(item) + augment_index
                    augmented = augmentable if cycle == 0 else augmentor.augment(augmentable)
                    if augmented is None:
                        if not augmentor.produces_none:
                            error("<COR34377515E>", ValueError("Augmentor produced [None] unexpectedly"))
                        continue
                    if post_augment_func is not None:
                        augmented = post_augment_func(augmented)
                    if augment_index is None:
                        yield augmented
                    else:
                        yield tuple(augmented if position == target else element
                                    for position, element in enumerate(item))
            if enforce_determinism:
                augmentor.reset()

        return DataStream(generator_func)

    # --- operators and protocol --------------------------------------------------------------

    def __add__(self, other):
        return self.chain(other)

    def __getitem__(self, idx):
        source = self

        def generator_func():
            for data_item in source:
                yield data_item[idx]

        return type(self)(generator_func)

    def __iter__(self):
        result = self.generator_func(*self.generator_args, **self.generator_kwargs)
        if not isinstance(result, Iterable):
            error("<COR35849950E>", RuntimeError("`generator_func` did not return an iterable"))
        # A generator or iterator is returned as it is; over a collection a fresh iterator is made.
        return iter(result)

    def __len__(self):
        if self._length is None:
            count = 0
            for _ in self:
                count += 1
            self._length = count
        return self._length

    def __or__(self, module):
        return module.stream(self)
