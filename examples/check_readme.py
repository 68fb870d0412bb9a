"""Checks that README.md cannot drift from the examples: every C++ and Python block is marked,
and a block marked with an example is the example's text (its [readme] regions, else the whole
file); a CMake block marked with consumer hosts holds only lines those hosts' CMakeLists hold.

  check_readme.py README EXAMPLES_DIR SOURCE_DIR [--update]

--update rewrites each example block of README with its file's text, and checks the rest.

Markers, on the line before the block:
  <!-- example: cpp/read_part.cpp -->        the block is that file (or its regions)
  <!-- consumer: Partfile/tests/consumer/CMakeLists.txt [...] -->  each line is in one of them
  <!-- not-an-example: why -->               a fragment the suite checks elsewhere, or none
"""
import difflib
import os
import re
import sys

CHECKED_LANGUAGES = {"cpp", "c++", "python", "py", "cmake"}
MARKER = re.compile(r"^<!--\s*(example|consumer|not-an-example):\s*(.*?)\s*-->\s*$")
REGION_BEGIN = re.compile(r"^\s*(//|#)\s*\[readme\]\s*$")
REGION_END = re.compile(r"^\s*(//|#)\s*\[/readme\]\s*$")


def blocks(readme_lines):
    """(line number of the fence, language, marker kind, marker text, block lines)."""
    found, i = [], 0
    while i < len(readme_lines):
        fence = re.match(r"^```(\S*)\s*$", readme_lines[i])
        if not fence or not fence.group(1):
            i += 1
            continue
        start, language = i, fence.group(1).lower()
        end = start + 1
        while end < len(readme_lines) and readme_lines[end].rstrip() != "```":
            end += 1
        marker = MARKER.match(readme_lines[start - 1]) if start > 0 else None
        found.append((start + 1, language, marker.group(1) if marker else None,
                      marker.group(2) if marker else None, readme_lines[start + 1:end]))
        i = end + 1
    return found


def example_text(path):
    """The [readme] regions of a file, joined, or the whole file when it has none."""
    lines = open(path, encoding="utf-8").read().splitlines()
    shown, inside, any_region = [], False, False
    for line in lines:
        if REGION_BEGIN.match(line):
            inside, any_region = True, True
        elif REGION_END.match(line):
            inside = False
        elif inside:
            shown.append(line)
    if not any_region:
        return lines
    # The regions are shown at the indentation of the first one's first line.
    indents = [len(l) - len(l.lstrip()) for l in shown if l.strip()]
    cut = min(indents) if indents else 0
    return [l[cut:] for l in shown]


def statements(lines):
    return [re.sub(r"\s+", " ", l.split("#", 1)[0]).strip() for l in lines if l.split("#", 1)[0].strip()]


def update(readme, examples):
    """Copies each example's text into its README block."""
    lines = open(readme, encoding="utf-8").read().splitlines()
    for line, _, kind, text, body in reversed(blocks(lines)):
        path = os.path.join(examples, text or "")
        if kind == "example" and os.path.isfile(path):
            lines[line:line + len(body)] = example_text(path)
    open(readme, "w", encoding="utf-8").write("\n".join(lines) + "\n")


def main(readme, examples, source, *flags):
    if "--update" in flags:
        update(readme, examples)
    problems, used = [], set()
    for line, language, kind, text, body in blocks(open(readme, encoding="utf-8").read().splitlines()):
        where = f"README.md:{line} ({language} block)"
        if language not in CHECKED_LANGUAGES:
            continue
        if kind is None:
            problems.append(f"{where} has no marker: add <!-- example: DIR/NAME --> with the file "
                            "under examples/, or <!-- not-an-example: why --> on the line before it")
        elif kind == "example":
            path = os.path.join(examples, text)
            used.add(os.path.normpath(text))
            if not os.path.isfile(path):
                problems.append(f"{where} names examples/{text}, which does not exist")
                continue
            expected = example_text(path)
            if body != expected:
                diff = difflib.unified_diff(expected, body, f"examples/{text}", where, lineterm="")
                problems.append(f"{where} differs from examples/{text}:\n" + "\n".join(diff))
        elif kind == "consumer":
            host = []
            for name in text.split():
                host += statements(open(os.path.join(source, name), encoding="utf-8").read().splitlines())
            for statement in statements(body):
                if statement not in host:
                    problems.append(f"{where}: '{statement}' is in none of {text}")
    for language, folder in (("cpp", "cpp"), ("python", "python")):
        for name in sorted(os.listdir(os.path.join(examples, folder))):
            if name.endswith((".cpp", ".py")) and os.path.join(folder, name) not in used:
                problems.append(f"examples/{folder}/{name} is shown by no README block "
                                f"(<!-- example: {folder}/{name} -->)")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
