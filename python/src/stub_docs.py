"""Writes the docstrings of the Python module's stub as a C++ header.

The stub (pelorin/__init__.pyi) is where the module's documentation is written;
the compiled module takes its docstrings from this header, so that help(),
Jupyter's ? and an editor reading the stub show one text.

usage: stub_docs.py STUB.pyi OUT.hpp
"""

import ast
import sys

DELIMITER = "pyi"


def documented(tree):
    """(name, docstring) of the module (""), its classes, their members
    ("Class.member") and its functions, in the stub's order."""
    yield "", ast.get_docstring(tree)
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            yield node.name, ast.get_docstring(node)
        if isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, ast.FunctionDef) and ast.get_docstring(member):
                    yield f"{node.name}.{member.name}", ast.get_docstring(member)


def header(stub_path):
    with open(stub_path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), stub_path)
    lines = [
        f"// The docstrings of {stub_path.rsplit('/', 1)[-1]}, written by stub_docs.py: do not edit.",
        "#pragma once",
        "",
        "#include <string_view>",
        "",
        "namespace pelorin::python {",
        "",
        "struct StubDoc {",
        "  std::string_view name;",
        "  const char* text;",
        "};",
        "",
        "inline constexpr StubDoc kStubDocs[] = {",
    ]
    for name, doc in documented(tree):
        if doc is None:
            continue
        if f"){DELIMITER}\"" in doc:
            sys.exit(f"stub_docs.py: the docstring of {name or 'the module'} holds ){DELIMITER}\"")
        lines.append(f'    {{"{name}", R"{DELIMITER}({doc}){DELIMITER}"}},')
    lines += [
        "};",
        "",
        "// The stub's docstring of `name` (\"\" for the module, \"Class\", \"Class.member\" or",
        "// \"function\"); a name the stub does not document stops the compilation.",
        "consteval const char* stub_doc(std::string_view name) {",
        "  for (const StubDoc& d : kStubDocs)",
        "    if (d.name == name) return d.text;",
        '  throw "not documented in the stub";',
        "}",
        "",
        "}  // namespace pelorin::python",
        "",
    ]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[-1])
    text = header(sys.argv[1])
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
