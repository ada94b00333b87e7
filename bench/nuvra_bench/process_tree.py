"""A program's processes as /proc shows them: the tree under its first process, what each holds in
memory and has spent in CPU time, and when a process started."""

import os
import re
import signal
import time
from array import array
from dataclasses import dataclass
from pathlib import Path

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
_MAPPING = re.compile(r"([0-9a-f]+)-([0-9a-f]+) ")
_PRESENT = 1 << 63
_FRAME_NUMBER = (1 << 55) - 1
# Positions in /proc/PID/stat after the command name, counted from the state field (field 3).
_STATE, _PPID, _UTIME, _STIME, _STARTTIME = 0, 1, 11, 12, 19


@dataclass(frozen=True)
class ProcessSample:
    pid: int
    name: str
    rss_kib: int
    pss_kib: int
    uss_kib: int  # the pages only this process maps
    cpu_seconds: float


def _stat_fields(pid: int) -> list[str] | None:
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    # The command name may hold spaces and parentheses; the fields after it start past the last ')'.
    return text[text.rindex(")") + 2 :].split()


def alive(pid: int) -> bool:
    """True while the process runs; a zombie waiting for its parent counts as gone."""
    fields = _stat_fields(pid)
    return fields is not None and fields[_STATE] != "Z"


def _all_parents() -> dict[int, int]:
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (fields := _stat_fields(int(entry))) is not None:
            parents[int(entry)] = int(fields[_PPID])
    return parents


def tree(root: int) -> list[int]:
    """`root` and every living descendant of it, parents before children."""
    children: dict[int, list[int]] = {}
    for pid, parent in _all_parents().items():
        children.setdefault(parent, []).append(pid)
    members, index = [root], 0
    while index < len(members):
        members.extend(children.get(members[index], []))
        index += 1
    return [pid for pid in members if alive(pid)]


def _name(pid: int) -> str:
    """The executable's name, with its --type= when it has one (Chromium's processes differ only by that)."""
    try:
        arguments = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace").split("\0")
    except OSError:
        return "?"
    if len(arguments) <= 2:
        # A process that rewrote its command line into one text (Chromium's children do).
        arguments = arguments[0].split(" ")
    kind = next((argument for argument in arguments if argument.startswith("--type=")), None)
    name = os.path.basename(arguments[0]) or "?"
    return f"{name} {kind}" if kind else name


def _memory_kib(pid: int) -> tuple[int, int, int]:
    """Resident, proportional and unique set sizes in KiB, from smaps_rollup (zeros for a process gone meanwhile)."""
    values = {"Rss:": 0, "Pss:": 0, "Private_Clean:": 0, "Private_Dirty:": 0}
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            key, _, rest = line.partition(" ")
            if key in values:
                values[key] = int(rest.split()[0])
    except OSError:
        pass
    return values["Rss:"], values["Pss:"], values["Private_Clean:"] + values["Private_Dirty:"]


def sample(root: int) -> list[ProcessSample]:
    """Memory and CPU time of every process in the tree under `root`."""
    samples = []
    for pid in tree(root):
        fields = _stat_fields(pid)
        if fields is None:
            continue
        rss, pss, uss = _memory_kib(pid)
        cpu = (int(fields[_UTIME]) + int(fields[_STIME])) / CLOCK_TICKS
        samples.append(ProcessSample(pid, _name(pid), rss, pss, uss, cpu))
    return samples


def _frames(pid: int) -> set[int]:
    """The physical page frames a process has resident (from its page map; needs root)."""
    frames: set[int] = set()
    with open(f"/proc/{pid}/smaps") as smaps, open(f"/proc/{pid}/pagemap", "rb", buffering=0) as pagemap:
        start = end = 0
        for line in smaps:
            if mapping := _MAPPING.match(line):
                start, end = int(mapping.group(1), 16), int(mapping.group(2), 16)
            elif line.startswith("Rss:") and int(line.split()[1]) > 0:
                # Only mappings with resident pages: the engine reserves many gigabytes it never touches.
                pagemap.seek(start // PAGE_SIZE * 8)
                entries = array("Q")
                entries.frombytes(pagemap.read((end - start) // PAGE_SIZE * 8))
                frames.update(entry & _FRAME_NUMBER for entry in entries if entry & _PRESENT)
    return frames


def distinct_resident_kib(pids: list[int]) -> int | None:
    """Resident memory of the processes together, each physical page counted once.

    Unlike PSS, this does not change with what other programs on the machine share the same library
    pages. None when the page map does not show frame numbers (it needs CAP_SYS_ADMIN).
    """
    frames: set[int] = set()
    for pid in pids:
        try:
            frames |= _frames(pid)
        except OSError:
            continue  # gone meanwhile
    if frames <= {0}:
        return None
    return len(frames) * PAGE_SIZE // 1024


def start_time(pid: int) -> float:
    """When the process started, in seconds since the epoch (to the kernel's clock tick, 10 ms here)."""
    fields = _stat_fields(pid)
    if fields is None:
        raise AssertionError(f"process {pid} is gone")
    boot_epoch = time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)
    return boot_epoch + int(fields[_STARTTIME]) / CLOCK_TICKS


def wait_gone(pids: list[int], timeout: float) -> None:
    """Waits until none of `pids` lives; kills the ones left after `timeout` and waits for them too."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not any(alive(pid) for pid in pids):
            return
        time.sleep(0.05)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + timeout
    while any(alive(pid) for pid in pids):
        if time.monotonic() > deadline:
            raise AssertionError(f"processes {pids} outlived SIGKILL")
        time.sleep(0.05)


def context_switches(pids: list[int]) -> dict[tuple[int, int], int]:
    """Context switches so far of every thread of the processes, voluntary and not, by (process, thread)."""
    switches = {}
    for pid in pids:
        try:
            threads = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue  # gone meanwhile
        for thread in threads:
            try:
                status = Path(f"/proc/{pid}/task/{thread}/status").read_text()
            except OSError:
                continue
            switches[(pid, int(thread))] = sum(
                int(line.split()[1]) for line in status.splitlines() if "ctxt_switches:" in line
            )
    return switches


def switches_between(before: dict[tuple[int, int], int], after: dict[tuple[int, int], int]) -> int:
    """How often the threads switched between two counts; a thread started meanwhile counts from zero,
    and one that ended meanwhile is lost (its last switches are not seen)."""
    return sum(count - before.get(thread, 0) for thread, count in after.items())


def switches_by_thread_name(
    before: dict[tuple[int, int], int], after: dict[tuple[int, int], int]
) -> dict[str, int]:
    """The switches between two counts by "process: thread" name, threads of one name added up."""
    totals: dict[str, int] = {}
    for (pid, thread), count in after.items():
        try:
            thread_name = Path(f"/proc/{pid}/task/{thread}/comm").read_text().strip()
        except OSError:
            thread_name = "?"
        name = f"{_name(pid)}: {thread_name}"
        totals[name] = totals.get(name, 0) + count - before.get((pid, thread), 0)
    return totals
