"""The README check on small fixtures: it passes a README that shows its examples and names the
block and the file for each way a README drifts from them."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import check_readme  # noqa: E402

EXAMPLE = """// a comment the README leaves out
#include <cstdio>

int main()
{
  // [readme]
  std::printf("shown\\n");
  if (true)
  {
    std::printf("nested\\n");
  }
  // [/readme]
  return 0;
}
"""
SHOWN = 'std::printf("shown\\n");\nif (true)\n{\n  std::printf("nested\\n");\n}'
HOST = "find_package(Partfile REQUIRED)\nadd_executable(app main.cpp)\n" \
       "target_link_libraries(app PRIVATE Partfile::Partfile)\n"


def readme(*blocks):
    return "# Title\n\n" + "\n".join(blocks)


def block(language, body, marker=None):
    head = f"<!-- {marker} -->\n" if marker else ""
    return f"{head}```{language}\n{body}\n```\n"


GOOD_CPP = block("cpp", SHOWN, "example: cpp/shown.cpp")
GOOD_PY = block("python", "print(1)", "example: python/session.py")

CASES = [
    # (name, README text, expected return, words the report names)
    ("identical", readme(GOOD_CPP, GOOD_PY), 0, []),
    ("a line changed",
     readme(block("cpp", SHOWN.replace("shown", "drifted"), "example: cpp/shown.cpp"), GOOD_PY),
     1, ["README.md:4", "examples/cpp/shown.cpp", '-std::printf("shown\\n");',
         '+std::printf("drifted\\n");']),
    ("indentation kept", readme(block("cpp", SHOWN.replace("  std", "std"),
                                      "example: cpp/shown.cpp"), GOOD_PY), 1, ["differs"]),
    ("no marker", readme(GOOD_CPP, GOOD_PY, block("cpp", "int x;")), 1,
     ["README.md:17 (cpp block) has no marker"]),
    ("no marker on a cmake block", readme(GOOD_CPP, GOOD_PY, block("cmake", "project(x)")), 1,
     ["(cmake block) has no marker"]),
    ("marked as no example", readme(GOOD_CPP, GOOD_PY,
                                    block("cpp", "int x;", "not-an-example: a fragment")), 0, []),
    ("a file that is not there",
     readme(GOOD_CPP, GOOD_PY, block("cpp", "int x;", "example: cpp/gone.cpp")), 1,
     ["names examples/cpp/gone.cpp, which does not exist"]),
    ("an example no block shows", readme(GOOD_CPP), 1,
     ["examples/python/session.py is shown by no README block"]),
    ("consumer lines found", readme(GOOD_CPP, GOOD_PY, block(
        "cmake", "find_package(Partfile REQUIRED)   # the package\n"
        "target_link_libraries(app  PRIVATE Partfile::Partfile)", "consumer: host/CMakeLists.txt")),
     0, []),
    ("consumer line missing", readme(GOOD_CPP, GOOD_PY, block(
        "cmake", "find_package(Orvalign REQUIRED)", "consumer: host/CMakeLists.txt")), 1,
     ["'find_package(Orvalign REQUIRED)' is in none of host/CMakeLists.txt"]),
]


@pytest.mark.parametrize("name,text,expected,words", CASES, ids=[c[0] for c in CASES])
def test_readme_check(tmp_path, capsys, name, text, expected, words):
    examples = tmp_path / "examples"
    (examples / "cpp").mkdir(parents=True)
    (examples / "python").mkdir()
    (examples / "cpp" / "shown.cpp").write_text(EXAMPLE)
    (examples / "python" / "session.py").write_text("print(1)\n")
    (tmp_path / "host").mkdir()
    (tmp_path / "host" / "CMakeLists.txt").write_text(HOST)
    (tmp_path / "README.md").write_text(text)
    result = check_readme.main(str(tmp_path / "README.md"), str(examples), str(tmp_path))
    report = capsys.readouterr().out
    assert result == expected, report
    for word in words:
        assert word in report


def test_update_copies_the_examples_into_their_blocks(tmp_path, capsys):
    examples = tmp_path / "examples"
    (examples / "cpp").mkdir(parents=True)
    (examples / "python").mkdir()
    (examples / "cpp" / "shown.cpp").write_text(EXAMPLE)
    (examples / "python" / "session.py").write_text("print(1)\n")
    stale = readme(block("cpp", "old text", "example: cpp/shown.cpp"), GOOD_PY, "Prose after.\n")
    (tmp_path / "README.md").write_text(stale)
    assert check_readme.main(str(tmp_path / "README.md"), str(examples), str(tmp_path),
                             "--update") == 0, capsys.readouterr().out
    assert (tmp_path / "README.md").read_text() == readme(GOOD_CPP, GOOD_PY, "Prose after.\n")
