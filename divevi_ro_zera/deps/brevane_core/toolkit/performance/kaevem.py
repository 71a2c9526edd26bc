"""The "text" members of a JSON-lines file, one line per step."""
import json


class JsonDataIterator:
    """Iterates over the "text" member of the object on each line of the file ``directory``.

    The whole file is read at construction; a line whose object has no "text"
    member gives None.
    """

    def __init__(self, directory):
        with open(directory, "r", encoding="utf8", errors="ignore") as f:
            self.files = f.readlines()
            self.files_iter = iter(self.files)

    def __iter__(self):
        return self

    def __next__(self):
        record = json.loads(next(self.files_iter))
        if "text" in record:
            return record["text"]
        return None

    def __len__(self):
        return len(self.files)
