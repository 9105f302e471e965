"""StubRunners whose programs start in a scratch folder instead of the folder pytest runs in (the repository).

Why: Wine 8's SHFileOperationW, deleting a tree that holds a path of 260 characters or more, fails to join that
path (PathCombineW gives an empty string) and goes on deleting "*" relative to the current directory: the
contents of the folder the program was started from. A stub run that hits this must find nothing of value there."""

from winehost import STUB, StubRunner


class _StartedIn:
    """A Wine whose `run` starts every program in `folder`; everything else is the Wine itself."""

    def __init__(self, wine, folder):
        self._wine = wine
        self.started_in = folder

    def __getattr__(self, name):
        return getattr(self._wine, name)

    def run(self, *args, **kwargs):
        kwargs.setdefault("cwd", self.started_in)
        return self._wine.run(*args, **kwargs)


def scratch_wine(wine, tmp_path):
    folder = tmp_path / "started-in"
    folder.mkdir(exist_ok=True)
    return _StartedIn(wine, folder)


def scratch_runner(wine, tmp_path, stub=STUB):
    """A StubRunner (child log in `tmp_path`) whose stub starts in `tmp_path`/started-in."""
    return StubRunner(scratch_wine(wine, tmp_path), tmp_path, stub=stub)
