"""Texts of the ".txt" and ".html" files of a directory tree, one file per step."""
import os

TEST_FILE_EXTENSIONS = [".txt", ".html"]


class TextDirIterator:
    """Iterates over the whole texts of the matching files below ``directory``.

    The tree is walked once at construction (top-down, files of a directory
    before its subdirectories, in listing order); each file is read when it is
    reached, as UTF-8 with invalid bytes dropped. Files reached through links
    are followed.
    """

    def __init__(self, directory):
        self.text_files = []
        for root, _dirs, files in os.walk(directory):
            for name in files:
                for suffix in TEST_FILE_EXTENSIONS:
                    if name.endswith(suffix):
                        self.text_files.append(os.path.join(root, name))
                        break
        self.files_iter = iter(self.text_files)

    def __iter__(self):
        return self

    def __next__(self):
        path = next(self.files_iter)
        with open(path, "r", encoding="utf8", errors="ignore") as f:
            return f.read()

    def __len__(self):
        return len(self.text_files)
