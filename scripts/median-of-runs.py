#!/usr/bin/env python3
"""Reads the lines of several runs of one benchmark program and prints one
line per road: the median of the runs' ratios, the project's and the limit's
times of the run that gave it, and how far the runs spread:
  <road>: <median ratio> (project <time>, limit <time>; <n> runs <lowest>-<highest>)
A road's ratios move between runs of one program more than between its pairs
(where the kernel puts the program's threads holds for a whole run), so the
median of several runs is the figure to read. Lines that are not road lines
pass through as they are."""
import re
import sys

ROAD = re.compile(r"^(?P<road>.+): (?P<ratio>[0-9.]+) \((?P<rest>project .*)\)$")


def main():
    order, runs, other = [], {}, []
    for line in sys.stdin:
        line = line.rstrip("\n")
        m = ROAD.match(line)
        if not m:
            other.append(line)
            continue
        road = m.group("road")
        if road not in runs:
            order.append(road)
            runs[road] = []
        runs[road].append((float(m.group("ratio")), m.group("rest")))
    for line in other:
        print(line)
    for road in order:
        values = sorted(runs[road])
        ratio, rest = values[(len(values) - 1) // 2]
        if len(values) == 1:
            print("%s: %.2f (%s)" % (road, ratio, rest))
        else:
            print("%s: %.2f (%s; %d runs %.2f-%.2f)" % (road, ratio, rest, len(values), values[0][0], values[-1][0]))


if __name__ == "__main__":
    main()
