"""The figures as a table: the program's median, the floor's and Chromium's, the ratios and the goals.

Runs alternate, so the n-th run of each program met the same load on the machine: a ratio is the median
of the ratios of such pairs, shown with its spread (the pairs' lower and upper quartiles). Where the
samples do not pair (a different count), the ratio of the medians is shown instead, without a spread.
"""

import statistics
from dataclasses import dataclass, field

DEFAULT_DIGITS = {"s": 3, "ms": 3, "MiB": 1, "KiB": 1, "/s": 1, "": 0}


@dataclass
class Row:
    name: str
    unit: str
    ours: list[float] = field(default_factory=list)
    floor: list[float] = field(default_factory=list)
    chromium: list[float] = field(default_factory=list)
    goal_ratio: float | None = None  # at most this share of the floor's figure
    goal_chromium_ratio: float | None = None  # at most this share of Chromium's figure
    goal_limit: float | None = None  # at most this much, in the row's unit
    digits: int | None = None  # decimals shown; by default those of the unit

    def number(self, value: float) -> str:
        digits = DEFAULT_DIGITS[self.unit] if self.digits is None else self.digits
        return f"{value:.{digits}f}"

    def figure(self, samples: list[float]) -> str:
        return f"{self.number(statistics.median(samples))} {self.unit}".rstrip() if samples else "-"

    def ratios(self, other: list[float]) -> list[float]:
        """The paired ratios against `other`, or [] when the samples do not pair."""
        if not self.ours or len(self.ours) != len(other) or 0 in other:
            return []
        return [ours / theirs for ours, theirs in zip(self.ours, other)]

    def ratio(self, other: list[float] | None = None) -> float | None:
        other = self.floor if other is None else other
        if paired := self.ratios(other):
            return statistics.median(paired)
        if not self.ours or not other or statistics.median(other) == 0:
            return None
        return statistics.median(self.ours) / statistics.median(other)

    def ratio_text(self, other: list[float]) -> str:
        ratio = self.ratio(other)
        if ratio is None:
            return "-"
        paired = self.ratios(other)
        if len(paired) < 4:
            return f"{ratio:.2f}"
        low, _, high = statistics.quantiles(paired, n=4)
        return f"{ratio:.2f} ({low:.2f}-{high:.2f})"

    def verdict(self) -> str:
        verdicts = []
        if self.goal_ratio is not None and (ratio := self.ratio()) is not None:
            verdicts.append(ratio <= self.goal_ratio)
        if self.goal_chromium_ratio is not None and (ratio := self.ratio(self.chromium)) is not None:
            verdicts.append(ratio <= self.goal_chromium_ratio)
        if self.goal_limit is not None and self.ours:
            verdicts.append(statistics.median(self.ours) <= self.goal_limit)
        if not verdicts:
            return ""
        return "met" if all(verdicts) else "missed"

    def goal(self) -> str:
        goals = []
        if self.goal_ratio is not None:
            goals.append(f"<= {self.goal_ratio:.2f} x floor")
        if self.goal_chromium_ratio is not None:
            goals.append(f"<= {self.goal_chromium_ratio:.2f} x Chromium")
        if self.goal_limit is not None:
            goals.append(f"<= {self.number(self.goal_limit)} {self.unit}".rstrip())
        return ", ".join(goals)


def _samples(row: Row, samples: list[float]) -> str:
    return ", ".join(row.number(value) for value in samples) or "-"


def table(rows: list[Row]) -> str:
    header = ("Measure", "Nuvra OS Tasks", "naive floor", "ratio (quartiles)", "Chromium --app", "ratio", "goal", "")
    lines = [header]
    for row in rows:
        lines.append(
            (
                row.name,
                row.figure(row.ours),
                row.figure(row.floor),
                row.ratio_text(row.floor),
                row.figure(row.chromium),
                row.ratio_text(row.chromium) if row.chromium else "-",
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
        if not row.ours and not row.floor and not row.chromium:
            continue
        lines.append(f"{row.name.strip()} ({row.unit}):")
        lines.append(f"  Nuvra OS Tasks: {_samples(row, row.ours)}")
        if row.floor:
            lines.append(f"  naive floor:    {_samples(row, row.floor)}")
        if row.chromium:
            lines.append(f"  Chromium --app: {_samples(row, row.chromium)}")
    return "\n".join(lines)
