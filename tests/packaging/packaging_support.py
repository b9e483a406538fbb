"""What the installation and package tests share: installing the build into a scratch
folder, reading a systemd unit file, and the files each part installs."""
import os
import re
import shlex
import subprocess
import tempfile
import time
from pathlib import Path

# The three parts (CMake components, Debian packages) and what each installs, relative
# to the prefix; the man pages only where the build made them.
TOOLS = ["modem-sim", "monitor-sim", "opc-sim", "hex-check"]
TOOL_DOCS = ["modem-sim.md", "opc-sim.md"]


def docs_of(source: Path, part: str):
    pages = sorted(p.name for p in (source / "docs").glob("*.md"))
    if part == "tools":
        return ["README.md"] + TOOL_DOCS
    return ["README.md"] + [p for p in pages if p not in TOOL_DOCS]


def doc_folder(part: str) -> str:
    return "dialvane-tarnwick-tools" if part == "tools" else part


def expected_files(source: Path, build: Path, part: str, sysconf: str):
    """The files `part` installs with prefix-relative paths, and the configuration folder
    `sysconf` relative to the DESTDIR (etc for /usr)."""
    files = []
    if part == "tools":
        files += [f"bin/{t}" for t in TOOLS]
        files += [f"share/man/man1/{t}.1" for t in TOOLS if (build / "man" / f"{t}.1").exists()]
    else:
        files += [f"bin/{part}", f"lib/systemd/system/{part}.service", f"lib/sysusers.d/{part}.conf"]
        if (build / "man" / f"{part}.8").exists():
            files.append(f"share/man/man8/{part}.8")
    if part == "dialvane":
        files += ["lib/udev/rules.d/60-dialvane-modem.rules", "lib/tmpfiles.d/dialvane.conf",
                  "share/dialvane/dialvane.ini"]
    if part == "tarnwick":
        files += ["share/doc/tarnwick/examples/monitor", f"{sysconf}/logrotate.d/tarnwick"]
    files += [f"share/doc/{doc_folder(part)}/{d}" for d in docs_of(source, part)]
    return files


def install(build: Path, prefix: str, destdir=None, component=None):
    """cmake --install of the build; answers cmake's output. Raises on failure."""
    command = ["cmake", "--install", str(build), "--prefix", prefix]
    if component:
        command += ["--component", component]
    environment = dict(os.environ)
    environment.pop("DESTDIR", None)
    if destdir:
        environment["DESTDIR"] = str(destdir)
    done = subprocess.run(command, env=environment, capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def tree(root: Path):
    """Every file and link under root, as paths relative to it."""
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink())


def scratch(prefix: str) -> Path:
    return Path(tempfile.mkdtemp(prefix=prefix))


class Unit:
    """A systemd unit file, read as systemd reads the few things the tests need."""

    def __init__(self, path: Path):
        self.path = path
        self.entries = []  # (section, key, value) in order
        section = None
        for line in path.read_text().splitlines():
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                section = line.strip("[]")
                continue
            key, _, value = line.partition("=")
            self.entries.append((section, key.strip(), value.strip()))

    def all(self, key, section="Service"):
        return [v for s, k, v in self.entries if s == section and k == key]

    def one(self, key, section="Service"):
        values = self.all(key, section)
        if len(values) != 1:
            raise AssertionError(f"{self.path.name}: {key}= {len(values)} times")
        return values[0]

    def stop_timeout_seconds(self) -> float:
        value = self.one("TimeoutStopSec")
        match = re.fullmatch(r"(\d+)(s|min)?", value)
        if not match:
            raise AssertionError(f"TimeoutStopSec={value} is not read by this test")
        return float(match.group(1)) * (60 if match.group(2) == "min" else 1)

    def environment(self):
        """Environment= assignments, in order."""
        result = {}
        for value in self.all("Environment"):
            for word in split_words(value):
                name, _, assigned = word.partition("=")
                result[name] = assigned
        return result


def split_words(line: str):
    """A command line or assignment list as systemd splits it: blanks separate words,
    single and double quotes group them."""
    return shlex.split(line, posix=True)


def expand(words, environment):
    """systemd's expansion in command lines: "${NAME}" is one word, "$NAME" alone is split
    into words (none when empty)."""
    result = []
    for word in words:
        alone = re.fullmatch(r"\$([A-Za-z_][A-Za-z0-9_]*)", word)
        if alone:
            result += environment.get(alone.group(1), "").split()
            continue
        result.append(re.sub(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}",
                             lambda m: environment.get(m.group(1), ""), word))
    return result


def read_environment_file(path: Path):
    """An EnvironmentFile=: NAME=VALUE lines, # comments."""
    values = {}
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith(("#", ";")):
            continue
        name, _, value = line.partition("=")
        values[name.strip()] = value.strip().strip('"')
    return values


def wait_for(predicate, seconds, what):
    """Waits until `predicate()` holds, or fails naming `what`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError(f"{what} did not happen within {seconds} s")


def read_cp1251(path: Path) -> str:
    """The text of a Windows-1251 file, or "" while it is not there."""
    try:
        return path.read_bytes().decode("cp1251")
    except OSError:
        return ""
