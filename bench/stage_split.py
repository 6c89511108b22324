"""Splits one callgrind profile of our program into the stages of a run.

  stage_split.py PROFILE BINARY [--functions]
  stage_split.py --tokens FILE.pcx

PROFILE is callgrind's output with --dump-instr=yes; BINARY the program it
ran, built with -g. Each instruction of the program is charged to the function
it was written in, found through the debug information (addr2line -i), so that
a decoder inlined into the mixer's loop still counts as decoding; instructions
of the C library and the loader are charged by their function's name. Prints
one line: the whole count, then start-up, reading, decoding, counting, deciding,
writing and other, each in instructions. With --functions, then the functions of
each stage, most costly first.

With --tokens, prints the run-length tokens of a 1-bit PCX file's coded bytes
(everything after its 128-byte header): all of them, the literal bytes, the
runs of one byte (a count of 0xC1 and the byte, as every byte with both top
bits set is coded), and the longer runs; then its scan lines, how many of
them are coded exactly as the line before, the tokens of the lines that are
not, and the bytes of a scan line.
"""

import collections
import re
import subprocess
import sys

STAGES = ("start-up", "reading", "decoding", "counting", "deciding", "writing", "other")

# (stage, pattern on "file:function") for the program's own code, first match wins.
OURS = (
    ("start-up", r"^driver/(main|sizing)\.cpp:|^host/|:.*(parseArguments|parseOptions|usage)"),
    ("reading", r"^imaging/source\.cpp:|ByteSource::"),
    ("deciding", r":.*\b(decide\w*|putRows|putBitmapRow|whitenRowsFrom|endGroup)\b"),
    ("writing", r":.*\bgetBitmapRow\b"),
    ("decoding", r"^imaging/"),
    ("counting", r"^scaling/"),
    ("writing", r"^render/|^driver/"),
)

def parse_profile(name):
    """Self cost of each instruction, as {(object, address): cost},
    {(object, address): function name}, and the calls into another object as
    {(object, address): inclusive cost}."""
    names = {"ob": {}, "fn": {}}
    cost = collections.Counter()
    function_of = {}
    calls_out = collections.Counter()
    ob = fn = callee = ""
    last = [0, 0]
    after_call = False
    reference = re.compile(r"^\((\d+)\)(?: (.*))?$")

    def named(kind, text):
        found = reference.match(text)
        if not found:
            return text
        key, label = found.groups()
        if label is not None:
            names[kind][key] = label
        return names[kind].get(key, "")

    with open(name, encoding="utf-8", errors="replace") as profile:
        for line in profile:
            line = line.rstrip("\n")
            if not line:
                continue
            first = line[0]
            if first.isdigit() or first in "+-*":
                fields = line.split()
                positions = []
                for i, text in enumerate(fields[:2]):
                    if text == "*":
                        value = last[i]
                    elif text[0] in "+-":
                        value = last[i] + int(text, 0)
                    else:
                        value = int(text, 0)
                    positions.append(value)
                last = positions
                if after_call:
                    after_call = False
                    if callee != ob:
                        calls_out[(ob, positions[0])] += int(fields[2]) if len(fields) > 2 else 0
                    callee = ob
                    continue
                events = int(fields[2]) if len(fields) > 2 else 0
                cost[(ob, positions[0])] += events
                function_of[(ob, positions[0])] = fn
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = callee = named("ob", value)
            elif key == "fn":
                fn = named("fn", value)
                callee = ob
            elif key == "cob":
                callee = named("ob", value)
            elif key == "cfn":
                named("fn", value)
            elif key == "calls":
                after_call = True
            if key == "calls":
                continue
    return cost, function_of, calls_out


def load_base(binary, cost, function_of):
    """Where the program was loaded: its main as run less main in the file."""
    symbols = subprocess.run(["nm", binary], capture_output=True, text=True, check=True).stdout
    main = next(int(line.split()[0], 16) for line in symbols.splitlines()
                if line.endswith(" T main"))
    run = min(address for (ob, address) in cost if ob == binary and
              function_of[(ob, address)] == "main")
    return run - main


def inlined_functions(binary, addresses):
    """The function each address was written in, innermost of its inlining,
    as "file:function" with the file relative to the source tree."""
    lines = "\n".join(f"{address:x}" for address in addresses) + "\n"
    out = subprocess.run(["addr2line", "-a", "-i", "-f", "-C", "-e", binary], input=lines,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    found = {}
    i = 0
    current = None
    while i < len(out):
        if out[i].startswith("0x"):
            current = int(out[i], 16)
            i += 1
            # The inlining from the inside out: the first frame of our own
            # source, past the compiler's intrinsics and the C library's headers.
            frames = []
            while i + 1 < len(out) and not out[i].startswith("0x"):
                frames.append((out[i], out[i + 1].rsplit(":", 1)[0]))
                i += 2
            label = "??:??"
            for function, source in frames:
                tree = TREE.search(source)
                if tree:
                    label = f"{source[tree.start():]}:{function}"
                    break
            else:
                if frames:
                    label = f"{frames[0][1]}:{frames[0][0]}"
            found[current] = label
            continue
        i += 1
    return found


TREE = re.compile(r"(?<![A-Za-z0-9_])(driver|render|scaling|imaging|host)/[^/]+$")


def stage_of(label, patterns):
    for stage, pattern in patterns:
        if re.search(pattern, label):
            return stage
    return None


def tokens_of(name):
    with open(name, "rb") as pcx:
        whole = pcx.read()
    line_bytes = int.from_bytes(whole[66:68], "little") * whole[65]
    data = whole[128:]
    literals = ones = longer = 0
    # Scan lines coded byte for byte as the line before (where runs end with
    # their line, as every writer here codes them).
    lines = copies = 0
    line_start = filled = 0
    previous = None
    in_line = fresh = 0  # tokens of this line; of the lines that are not copies
    i = 0
    end = len(data)
    while i < end:
        byte = data[i]
        if byte >= 0xC0:
            if byte == 0xC1:
                ones += 1
            else:
                longer += 1
            filled += byte & 0x3F
            i += 2
        else:
            literals += 1
            filled += 1
            i += 1
        in_line += 1
        if filled >= line_bytes:
            coded = data[line_start:i]
            if coded == previous:
                copies += 1
            else:
                fresh += in_line
            previous = coded
            in_line = 0
            lines += 1
            line_start = i
            filled -= line_bytes
    return literals + ones + longer, literals, ones, longer, lines, copies, fresh, line_bytes


def main(argv):
    if len(argv) == 3 and argv[1] == "--tokens":
        print(*tokens_of(argv[2]))
        return 0
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    profile, binary = argv[1], argv[2]
    cost, function_of, calls_out = parse_profile(profile)
    # Objects are named as the run saw them: compare with what they resolve to.
    base = load_base(binary, cost, function_of)
    ours = sorted({address for (ob, address) in list(cost) + list(calls_out) if ob == binary})
    where = inlined_functions(binary, [address - base for address in ours])
    stages = collections.Counter()
    functions = collections.defaultdict(collections.Counter)
    # Our own instructions go to the function they were written in; what the C
    # library does when we call it, to the stage of the call; the rest of the
    # C library and the loader (before main and after it) is start-up.
    for (ob, address), events in cost.items():
        if ob == binary:
            label = where.get(address - base, "??:??")
            stage = stage_of(label, OURS) or "other"
            stages[stage] += events
            functions[stage][label] += events
    ours_total = sum(stages.values())
    for (ob, address), events in calls_out.items():
        label = where.get(address - base, "??:??")
        # Not the C library's start, which calls main.
        if ob != binary or not TREE.search(label.split(":", 1)[0]):
            continue
        stage = stage_of(label, OURS) or "other"
        stages[stage] += events
        functions[stage]["(calls out of) " + label] += events
    foreign = sum(events for (ob, _), events in cost.items() if ob != binary)
    called = sum(stages.values()) - ours_total
    stages["start-up"] += foreign - called
    functions["start-up"]["(the loader and the C library, not called by us)"] += foreign - called
    total = sum(stages.values())
    print(total, " ".join(str(stages[stage]) for stage in STAGES))
    if "--functions" in argv:
        for stage in STAGES:
            print(f"{stage}: {stages[stage]}")
            for label, events in functions[stage].most_common(12):
                print(f"  {events:>10} {label[:150]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
