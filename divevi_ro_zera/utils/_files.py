"""Files that appear only when complete."""
import contextlib
import os
import uuid


@contextlib.contextmanager
def completed(filename):
    """Give a temporary path beside ``filename`` to write; ``filename`` gets it only when the block succeeds.

    The temporary file is a hidden file (its name begins with ".") of the same folder, so the rename
    is atomic and folder listings can tell it from finished files. When the block raises, it is
    removed and ``filename`` keeps whatever it held before; a block that writes nothing leaves
    ``filename`` untouched.
    """
    folder, base = os.path.split(filename)
    partial = os.path.join(folder, f".{base}.{uuid.uuid4().hex}.part")
    try:
        yield partial
        if os.path.lexists(partial):
            os.replace(partial, filename)
    finally:
        if os.path.lexists(partial):
            with contextlib.suppress(OSError):
                os.remove(partial)
