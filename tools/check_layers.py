#!/usr/bin/env python3
"""Holds the layers of the product code against its includes.

Folders are layers, and includes run only downward: a file may include headers of its
own folder and of the layers below it, never of a layer above it or of a sibling on
its own level. In the driver only the windows (dialvane/ui) include Qt. Code that
calls the operating system lives in a posix/ folder beside the portable header it
implements, so no other product file includes a system header of the platform. The two programs never include each other. And nothing is named
after a macro of the Windows API (PostMessage, SendMessageTimeout, CreateEvent, ...):
such a name turns into another one in a Windows build.

    tools/check_layers.py [ROOT]

Prints one line per offence and exits 1 when there is any; silent and 0 otherwise.
"""
import re
import sys
from pathlib import Path

# Bottom up. A folder's posix/ (and a later win32/) subfolder belongs to it.
LAYERS = [
    ["common"],
    ["monitorlink"],
    ["dialvane/sync"],
    ["dialvane/serial"],
    ["dialvane/core"],
    ["dialvane/modem"],
    ["dialvane/loader"],  # a load dials as the modem jobs do
    ["dialvane/driver"],
    ["dialvane/ui"],
    ["dialvane"],  # main.cpp
]
AGENT_LAYERS = [
    ["common"],
    ["monitorlink"],
    ["tarnwick/records"],
    ["tarnwick/uplink"],
    ["tarnwick/store"],
    ["tarnwick/relay"],
    ["tarnwick/controller"],
    ["tarnwick"],  # main.cpp
]
PRODUCT = ["common", "monitorlink", "dialvane", "tarnwick"]
PLATFORM_FOLDERS = {"posix", "win32"}

# Headers of the operating system (POSIX and Linux), as opposed to the C and C++
# standard libraries.
OS_HEADER = re.compile(
    r"^(unistd|termios|poll|signal|fcntl|pthread|netdb|dlfcn|pwd|grp|dirent|spawn|"
    r"syslog|sched|semaphore|ifaddrs|pty|utmp|libgen|glob|wordexp)\.h$"
    r"|^(sys|netinet|arpa|linux|net|asm)/")
# Functions that POSIX adds to the C library's own headers, so that no header gives
# them away.
POSIX_FUNCTIONS = re.compile(r"\b(localtime_r|gmtime_r|strerror_r|timegm|strptime|"
                             r"setenv|unsetenv|mkstemp|mkdtemp|realpath)\s*\(")
# Names that the Windows headers define as macros (their A/W variants).
WINDOWS_MACROS = re.compile(
    r"\b(PostMessage|SendMessage|SendMessageTimeout|PostThreadMessage|GetMessage|PeekMessage|"
    r"DispatchMessage|CreateEvent|OpenEvent|CreateMutex|CreateSemaphore|CreateWaitableTimer|"
    r"CreateFile|DeleteFile|CopyFile|MoveFile|FindFirstFile|FindNextFile|CreateDirectory|"
    r"RemoveDirectory|GetCurrentDirectory|SetCurrentDirectory|GetTempPath|GetModuleFileName|"
    r"CreateWindow|CreateWindowEx|DefWindowProc|RegisterClass|RegisterWindowMessage|"
    r"MessageBox|LoadString|LoadIcon|LoadCursor|DrawText|GetObject|SetPort|GetUserName|"
    r"GetComputerName|CreateProcess|OutputDebugString|FormatMessage|GetCommandLine)\b")
# Comments and literals, blanked before names are looked for: a fatal text such as
# "CreateEvent() in <CEvent> failure" names the call it reports and stays as it is.
COMMENTS_AND_LITERALS = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
    re.S)
# Qt's headers: <QWidget>, <QtCore/QObject>, <qglobal.h>.
QT_HEADER = re.compile(r"^(Q[A-Za-z]*|Qt[A-Za-z]*/.*|q[a-z]+\.h)$")
# The one folder of the driver where Qt may be included: its windows.
DRIVER_QT_FOLDER = "dialvane/ui"
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".c"}


def folder_of(path: Path) -> str:
    parts = list(path.parent.parts)
    while parts and parts[-1] in PLATFORM_FOLDERS:
        parts.pop()
    return "/".join(parts)


def level(folder: str, layers):
    # The deepest layer folder that contains `folder`.
    best = None
    for index, names in enumerate(layers):
        for name in names:
            if folder == name or folder.startswith(name + "/"):
                if best is None or len(name) > len(best[1]):
                    best = (index, name)
    return best


def main() -> int:
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent)
    offences = []
    for top in PRODUCT:
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root)
            folder = folder_of(relative)
            in_platform_folder = any(p in PLATFORM_FOLDERS for p in relative.parent.parts)
            program = relative.parts[0]
            layers = AGENT_LAYERS if program == "tarnwick" else LAYERS
            own = level(folder, layers)
            text = path.read_text(encoding="utf-8", errors="replace")
            code = COMMENTS_AND_LITERALS.sub(lambda m: "\n" * m.group(0).count("\n"), text)
            if not in_platform_folder:
                for match in POSIX_FUNCTIONS.finditer(code):
                    line = code.count("\n", 0, match.start()) + 1
                    offences.append(f"{relative}:{line}: {match.group(1)}() outside a posix/ folder")
            for match in WINDOWS_MACROS.finditer(code):
                line = code.count("\n", 0, match.start()) + 1
                offences.append(f"{relative}:{line}: {match.group(1)} is a Windows API macro")
            for match in INCLUDE.finditer(text):
                kind, name = match.group(1), match.group(2)
                line = text.count("\n", 0, match.start()) + 1
                where = f"{relative}:{line}"
                if kind == "<":
                    if (program == "dialvane" and QT_HEADER.search(name)
                            and not (folder == DRIVER_QT_FOLDER
                                     or folder.startswith(DRIVER_QT_FOLDER + "/"))):
                        offences.append(f"{where}: Qt header <{name}> outside {DRIVER_QT_FOLDER}")
                    if OS_HEADER.search(name) and not in_platform_folder:
                        offences.append(f"{where}: system header <{name}> outside a posix/ folder")
                    continue
                target = Path(name)
                if target.parts[0] not in PRODUCT:
                    continue
                if target.parts[0] in ("dialvane", "tarnwick") and target.parts[0] != program:
                    offences.append(f"{where}: {program} includes the other program's {name}")
                    continue
                target_folder = folder_of(target)
                theirs = level(target_folder, AGENT_LAYERS if target.parts[0] == "tarnwick" else LAYERS)
                if own is None or theirs is None:
                    continue
                if own[1] == theirs[1]:
                    continue  # the same folder
                if theirs[0] >= own[0]:
                    kind_of = "a layer above" if theirs[0] > own[0] else "a sibling layer"
                    offences.append(f"{where}: {folder} includes {name}, {kind_of}")
    for offence in offences:
        print(offence)
    return 1 if offences else 0


if __name__ == "__main__":
    sys.exit(main())
