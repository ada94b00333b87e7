"""The figures as a table: the program's median, the floor's median, their ratio and the goal."""

import statistics
from dataclasses import dataclass, field

DEFAULT_DIGITS = {"s": 3, "ms": 3, "MiB": 1, "KiB": 1}


@dataclass
class Row:
    name: str
    unit: str
    ours: list[float] = field(default_factory=list)
    floor: list[float] = field(default_factory=list)
    goal_ratio: float | None = None  # at most this share of the floor's figure
    goal_limit: float | None = None  # at most this much, in the row's unit
    digits: int | None = None  # decimals shown; by default those of the unit

    def number(self, value: float) -> str:
        digits = DEFAULT_DIGITS[self.unit] if self.digits is None else self.digits
        return f"{value:.{digits}f}"

    def figure(self, samples: list[float]) -> str:
        return f"{self.number(statistics.median(samples))} {self.unit}" if samples else "-"

    def ratio(self) -> float | None:
        if not self.ours or not self.floor or statistics.median(self.floor) == 0:
            return None
        return statistics.median(self.ours) / statistics.median(self.floor)

    def verdict(self) -> str:
        if self.goal_ratio is not None and (ratio := self.ratio()) is not None:
            return "met" if ratio <= self.goal_ratio else "missed"
        if self.goal_limit is not None and self.ours:
            return "met" if statistics.median(self.ours) <= self.goal_limit else "missed"
        return ""

    def goal(self) -> str:
        if self.goal_ratio is not None:
            return f"<= {self.goal_ratio:.2f} x floor"
        if self.goal_limit is not None:
            return f"<= {self.number(self.goal_limit)} {self.unit}"
        return ""


def _samples(row: Row, samples: list[float]) -> str:
    return ", ".join(row.number(value) for value in samples) or "-"


def table(rows: list[Row]) -> str:
    header = ("Measure", "Nuvra OS Tasks", "naive floor", "ratio", "goal", "")
    lines = [header]
    for row in rows:
        ratio = row.ratio()
        lines.append(
            (
                row.name,
                row.figure(row.ours),
                row.figure(row.floor),
                "-" if ratio is None else f"{ratio:.2f}",
                row.goal(),
                row.verdict(),
            )
        )
    widths = [max(len(line[column]) for line in lines) for column in range(len(header))]
    rendered = ["  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip() for line in lines]
    rendered.insert(1, "-" * len(rendered[0]))
    return "\n".join(rendered)


def samples(rows: list[Row]) -> str:
    """Every sample behind the medians, in the order measured."""
    lines = []
    for row in rows:
        if not row.ours and not row.floor:
            continue
        lines.append(f"{row.name.strip()} ({row.unit}):")
        lines.append(f"  Nuvra OS Tasks: {_samples(row, row.ours)}")
        if row.floor:
            lines.append(f"  naive floor:    {_samples(row, row.floor)}")
    return "\n".join(lines)
