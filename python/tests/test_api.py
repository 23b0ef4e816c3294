"""The package's surface: everything public is documented, and the type stubs
name exactly what the package holds."""

import ast
import os

import seqtrace


def public(cls):
    return {name for name in vars(cls) if not name.startswith("_")}


def stub():
    path = os.path.join(os.path.dirname(seqtrace.__file__), "__init__.pyi")
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            members = set()
            for n in node.body:
                if isinstance(n, ast.FunctionDef):
                    members.add(n.name)
                elif isinstance(n, ast.AnnAssign):
                    members.add(n.target.id)
            found[node.name] = members
        elif isinstance(node, ast.FunctionDef):
            found[node.name] = None
    return found


def test_everything_public_has_a_docstring():
    for name in seqtrace.__all__:
        if name.isupper() or name == "__version__":
            continue
        thing = getattr(seqtrace, name)
        assert thing.__doc__ and thing.__doc__.strip(), name
        if isinstance(thing, type):
            for member in public(thing):
                assert getattr(thing, member).__doc__, f"{name}.{member}"


def test_the_stubs_name_what_the_package_holds():
    stubs = stub()
    for name in seqtrace.__all__:
        assert name in stubs or name.isupper() or name == "__version__", name
    for cls in (seqtrace.Trace, seqtrace.AbiFile, seqtrace.AbiEntry, seqtrace.Metrics,
                seqtrace.MixedCall, seqtrace.TraceError):
        missing = {m for m in public(cls) if not m.startswith("_")} - stubs[cls.__name__]
        # NamedTuples' own machinery (count, index) and Exception's are not restated.
        assert missing <= {"count", "index", "args", "with_traceback"}, (cls.__name__, missing)
    assert os.path.exists(os.path.join(os.path.dirname(seqtrace.__file__), "py.typed"))
