"""The module as an editor and help() see it: every public name has its
docstring, a signature inspect can read, and a stub."""

import ast
import inspect
import pathlib

import gridimage

STUBS = pathlib.Path(gridimage.__file__).with_name("gridimage.pyi")


def test_every_public_name_is_documented_and_stubbed():
    public = {n for n in dir(gridimage) if not n.startswith("_")}
    assert public == set(gridimage.__all__)
    tree = ast.parse(STUBS.read_text())
    stubbed = {node.name for node in tree.body
               if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert stubbed == public
    for name in public:
        thing = getattr(gridimage, name)
        assert thing.__doc__ and len(thing.__doc__) > 40, name
        if callable(thing) and not isinstance(thing, type):
            # The stub's parameters are the function's own.
            stub = next(n for n in tree.body
                        if isinstance(n, ast.FunctionDef) and n.name == name)
            args = stub.args
            stub_names = [a.arg for a in args.posonlyargs + args.args +
                          args.kwonlyargs]
            assert list(inspect.signature(thing).parameters) == stub_names


def test_help_reads_well():
    text = inspect.getdoc(gridimage)
    assert text.startswith("Routines for square gridded images")
    assert "(rows, columns)" in text
