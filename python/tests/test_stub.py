# The type stub describes the module as it is, and the module shows the stub's
# documentation at run time: the same names, members, signatures (parameter
# names and defaults, as inspect.signature gives them to help() and Jupyter)
# and docstrings.
import ast
import inspect
import pathlib

import pytest

import pelorin
from pelorin import _pelorin

STUB = ast.parse((pathlib.Path(pelorin.__file__).parent / "__init__.pyi").read_text())
CLASSES = {n.name: n for n in STUB.body if isinstance(n, ast.ClassDef)}


def stub_functions(body):
    return {n.name: n for n in body if isinstance(n, ast.FunctionDef)}


def stub_signature(node, drop_self=False):
    """[(name, default)] of a stub function; inspect.Parameter.empty for none."""
    args = node.args
    empty = inspect.Parameter.empty
    names = [a.arg for a in args.posonlyargs + args.args]
    defaults = [empty] * (len(names) - len(args.defaults))
    defaults += [ast.literal_eval(d) for d in args.defaults]
    pairs = list(zip(names, defaults))
    # *args and **kwargs where inspect.signature puts them: before and after the
    # keyword-only parameters.
    pairs += [(a.arg, empty) for a in (args.vararg,) if a]
    pairs += [(a.arg, empty if d is None else ast.literal_eval(d))
              for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    pairs += [(a.arg, empty) for a in (args.kwarg,) if a]
    return pairs[1:] if drop_self else pairs


def runtime_signature(obj):
    return [(p.name, p.default) for p in inspect.signature(obj).parameters.values()]


def callables():
    """(what, runtime object, stub node, whether self is bound) of every public
    function, constructor and method the stub declares."""
    for name, node in stub_functions(STUB.body).items():
        yield name, getattr(pelorin, name), node, False
    for cls_name, cls in CLASSES.items():
        runtime = getattr(pelorin, cls_name)
        for name, node in stub_functions(cls.body).items():
            if any(isinstance(d, ast.Name) and d.id == "property" for d in node.decorator_list):
                continue
            if name == "__init__":
                yield cls_name, runtime, node, True
            else:
                yield f"{cls_name}.{name}", getattr(runtime, name), node, False


CALLABLES = list(callables())


def test_stub_names_the_public_api():
    assert set(CLASSES) | set(stub_functions(STUB.body)) == set(pelorin.__all__)
    # Each name comes from the compiled module or is written in Python in the package.
    assert all(hasattr(_pelorin, name) or getattr(pelorin, name).__module__ == "pelorin"
               for name in pelorin.__all__)


@pytest.mark.parametrize("cls", sorted(CLASSES))
def test_stub_declares_every_public_member(cls):
    node, runtime = CLASSES[cls], getattr(pelorin, cls)
    declared = {n.target.id for n in node.body if isinstance(n, ast.AnnAssign)}
    declared |= set(stub_functions(node.body))
    public = {m for m in dir(runtime) if not m.startswith("_")}
    assert public == declared - {name for name in declared if name.startswith("__")}


@pytest.mark.parametrize("what, runtime, node, bound", CALLABLES, ids=[c[0] for c in CALLABLES])
def test_signatures_at_run_time_are_the_stubs(what, runtime, node, bound):
    # Parameter names in order, and their defaults.
    assert runtime_signature(runtime) == stub_signature(node, drop_self=bound)


def test_a_bound_method_drops_self_and_takes_keywords():
    indexer = pelorin.Indexer(threads=1)
    assert list(inspect.signature(indexer.index).parameters) == ["patterns", "counts", "threads"]
    # The names shown are the names the module takes.
    settings = pelorin.Settings(**{name: None for name in inspect.signature(pelorin.Settings).parameters
                                   if name not in ("strategy", "complete_pair_matching")})
    assert settings.maximum_vectors == 1024


def documented():
    """(what, runtime docstring, stub docstring) of the module, every class, and
    every function, method and property the stub documents."""
    yield "module", pelorin.__doc__, ast.get_docstring(STUB)
    for name, node in stub_functions(STUB.body).items():
        yield name, getattr(pelorin, name).__doc__, ast.get_docstring(node)
    for cls_name, cls in CLASSES.items():
        runtime = getattr(pelorin, cls_name)
        yield cls_name, runtime.__doc__, ast.get_docstring(cls)
        for name, node in stub_functions(cls.body).items():
            if name == "__init__":
                continue
            member = inspect.getattr_static(runtime, name)
            text = member.__doc__ if isinstance(member, property) else getattr(runtime, name).__doc__
            yield f"{cls_name}.{name}", text, ast.get_docstring(node)


DOCUMENTED = list(documented())


@pytest.mark.parametrize("what, runtime, stub", DOCUMENTED, ids=[d[0] for d in DOCUMENTED])
def test_docstrings_at_run_time_are_the_stubs(what, runtime, stub):
    assert stub, f"{what} has no docstring in the stub"
    assert inspect.cleandoc(runtime or "") == stub


def test_constructors_show_their_class_docstring():
    for cls in (pelorin.Crystal, pelorin.Settings, pelorin.Indexer):
        assert inspect.getdoc(cls.__init__) == inspect.getdoc(cls)
