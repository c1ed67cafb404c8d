#!/usr/bin/env python3
"""The exact form of the figure "public functions only tests call": every
translation unit of a build is parsed with libclang, and each reference to a
public member of a product class is found by the declaration it names (its
USR), not by its name.

    python3 tools/structure_exact.py BUILD_DIR [--jobs N] [--list] [--root DIR]

(tools/structure_figures.py --exact-test-only BUILD_DIR runs it.)

BUILD_DIR must have been configured with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON,
and its generated headers must exist (build the *_autogen targets, or the
whole tree). Batch files (cmake/Batches.cmake) are opened and each source
they include is parsed on its own, with the batch's compile flags; the
generated moc and resource files are not parsed.

What counts:
- The members are the public member functions and public data members
  declared in a class body in a product header (app/, helper/, packages/,
  macos/, runtime/), leaving out constructors, destructors, operators,
  conversions, deleted functions and what Q_OBJECT declares.
- A reference is a call, a member access, an address (&Class::name, also in a
  connect), a member initialiser or a designated initialiser. It counts where
  it is written: in tests/ it is a test use; in a product folder or in tools/
  (the doubles and the demo checker, as tools/structure_figures.py counts
  them) it is a product use, unless it is inside the members of the class
  itself (those are the class's own uses: such a member could be private).
- An override and the functions it overrides share their uses; one that
  overrides a function declared outside the tree (a Qt virtual such as
  paintEvent) is used by that library.
- Signals, Q_INVOKABLE functions and the functions a Q_PROPERTY names are
  reached through the meta-object by name, so they count as used.
- A member access a template leaves open until it is instantiated (t.name()
  on a T) names no declaration. A member that only such a product template
  could reach, by its name, is listed apart: a call reaches the functions of
  that name, any access the data members.
- tools/structure_kept.txt is applied as in tools/structure_figures.py: the
  members it names are counted apart.

What it cannot see: calls the compiler makes without a name in the source
(a range-for's begin() and end(), implicit conversions), a data member set by
position in a brace list or read through a structured binding, and uses in
code the build does not compile on this system (#if branches of other
systems, Objective-C++ files).

A file that does not parse without errors is named in the output and makes
the exit status 1: uses in the code libclang gave up on are missing from the
figure. A batched file that parses only after the files ahead of it in its
batch (it lacks an include) is read that way and named too.

--why CLASS::NAME prints where each use of that member is written.
"""
import argparse
import collections
import ctypes
import json
import multiprocessing
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRODUCT_DIRS = ["app", "macos", "packages", "helper", "runtime"]
USER_DIRS = PRODUCT_DIRS + ["tools"]
TEST_DIRS = ["tests"]
HEADER_EXT = (".h", ".hpp")
# Declared by Q_OBJECT / Q_GADGET, never by hand.
META_NAMES = {"metaObject", "qt_metacast", "qt_metacall", "qt_static_metacall", "tr", "trUtf8",
              "staticMetaObject", "qt_check_for_QGADGET_macro", "qt_check_for_QOBJECT_macro"}
PARSE_ERRORS_SHOWN = 3


def load_cindex():
    """clang.cindex, also when this python is not the system's (Debian's python3-clang-14)."""
    try:
        import clang.cindex as ci
    except ImportError:
        for extra in ("/usr/lib/python3/dist-packages",):
            if os.path.isdir(os.path.join(extra, "clang")) and extra not in sys.path:
                sys.path.append(extra)
        try:
            import clang.cindex as ci
        except ImportError:
            return None
    try:
        ci.Index.create()
    except Exception:
        for lib in ("libclang-14.so.1", "libclang.so.1", "libclang-14.so"):
            try:
                ci.Config.set_library_file(lib)
                ci.Index.create()
                break
            except Exception:
                continue
        else:
            return None
    return ci


# ---------------------------------------------------------------- the build's units

def compile_args(entry):
    """The flags of one compile_commands.json entry that matter for parsing."""
    argv = entry.get("arguments") or shlex.split(entry["command"])
    out = []
    skip = False
    for i, a in enumerate(argv[1:], 1):
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a == "-include" and i + 1 < len(argv) and argv[i + 1].endswith("cmake_pch.hxx"):
            # A precompiled header made by GCC: include what it holds instead.
            out += pch_includes(argv[i + 1])
            skip = True
            continue
        if a in ("-c", entry["file"]) or a.startswith(("-Werror", "-Winvalid-pch", "-fcoroutines", "-MD", "-MMD")):
            continue
        if os.path.abspath(os.path.join(entry["directory"], a)) == os.path.abspath(entry["file"]):
            continue
        out.append(a)
    out = [a if not a.startswith("-I") or os.path.isabs(a[2:]) else "-I" + os.path.join(entry["directory"], a[2:])
           for a in out]
    return out + ["-w", "-Wno-unknown-warning-option",
                  "-DQT_ANNOTATE_ACCESS_SPECIFIER(x)=__attribute__((annotate(#x)))",
                  "-DQT_ANNOTATE_FUNCTION(x)=__attribute__((annotate(#x)))"]


def pch_includes(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    out = []
    for inc in re.findall(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', text, re.M):
        out += ["-include", inc]
    return out


def split_pch(args):
    """(the flags without the forced includes, the forced includes)."""
    rest, forced = [], []
    i = 0
    while i < len(args):
        if args[i] == "-include" and i + 1 < len(args):
            forced.append(args[i + 1])
            i += 2
        else:
            rest.append(args[i])
            i += 1
    return rest, forced


def pch_key(args):
    rest, forced = split_pch(args)
    return (tuple(rest), tuple(forced)) if forced else None


def with_pch(args):
    """The flags with their forced includes read from a precompiled header, when one was made."""
    made = _pch.get(pch_key(args))
    if not made:
        return args
    return split_pch(args)[0] + ["-include-pch", made]


def make_pch(job):
    """Parses one group's forced includes once and saves them; None when that fails."""
    (rest, forced), folder, n = job
    ci = load_cindex()
    header = os.path.join(folder, f"forced_{n}.hxx")
    with open(header, "w", encoding="utf-8") as f:
        f.write("".join(f"#include <{h}>\n" for h in forced))
    out = os.path.join(folder, f"forced_{n}.pch")
    # The compiler of libclang's own version writes it; a file libclang saves
    # itself is an AST, not a header others can build on.
    version = re.search(r"libclang-(\d+)", ci.conf.get_filename())
    compiler = shutil.which(f"clang++-{version.group(1)}") if version else None
    if not compiler:
        return None
    done = subprocess.run([compiler, "-x", "c++-header", header, "-o", out] + list(rest),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if done.returncode != 0:
        return None
    # libclang must take it (one that does not is left out rather than trusted).
    probe = os.path.join(folder, f"probe_{n}.cpp")
    with open(probe, "w", encoding="utf-8") as f:
        f.write("\n")
    try:
        tu = ci.Index.create().parse(probe, args=list(rest) + ["-include-pch", out], options=0)
    except Exception:
        return None
    if any(d.severity >= ci.Diagnostic.Error for d in tu.diagnostics):
        return None
    return out


def units(build_dir, root):
    """(source, args) for every real source the build compiles, each once."""
    with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    seen = set()
    out = []
    for e in entries:
        path = os.path.normpath(os.path.join(e["directory"], e["file"]))
        sources = [path]
        if "_batches" + os.sep in path:
            sources = batch_sources(path, root)
        elif not inside(path, root) or inside(path, os.path.abspath(build_dir)):
            continue   # moc output, resources, other generated files
        args = None
        for i, s in enumerate(sources):
            if s in seen or not inside(s, root) or inside(s, os.path.join(root, "third_party")):
                continue
            seen.add(s)
            args = args or compile_args(e)
            out.append((s, args, tuple(sources[:i])))
    return out


def batch_sources(path, root):
    with open(path, encoding="utf-8") as f:
        names = re.findall(r'^\s*#\s*include\s*"([^"]+)"', f.read(), re.M)
    out = []
    for n in names:
        for base in (root, os.path.dirname(path)):
            p = os.path.normpath(os.path.join(base, n))
            if os.path.exists(p):
                out.append(p)
                break
    return out


def inside(path, folder):
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


# ---------------------------------------------------------------- one unit

_ci = None
_root = None
_walked_headers = set()
_pch = {}
_build = None
_overridden = None


def _init(root, build_dir, pch=None):
    global _ci, _root, _build, _overridden, _pch
    _ci = load_cindex()
    _pch = pch or {}
    _root = root
    _build = os.path.abspath(build_dir)
    lib = _ci.conf.lib
    # Not wrapped by the Python binding of this libclang.
    get = lib.clang_getOverriddenCursors
    get.argtypes = [_ci.Cursor, ctypes.POINTER(ctypes.POINTER(_ci.Cursor)), ctypes.POINTER(ctypes.c_uint)]
    get.restype = None
    lib.clang_disposeOverriddenCursors.argtypes = [ctypes.POINTER(_ci.Cursor)]
    lib.clang_disposeOverriddenCursors.restype = None

    def overridden(cursor):
        arr = ctypes.POINTER(_ci.Cursor)()
        n = ctypes.c_uint(0)
        get(cursor, ctypes.byref(arr), ctypes.byref(n))
        found = [arr[i].get_usr() for i in range(n.value)]
        files = [arr[i].location.file for i in range(n.value)]
        if n.value:
            lib.clang_disposeOverriddenCursors(arr)
        return [(u, f.name if f else None) for u, f in zip(found, files)]
    _overridden = overridden


_real = {}


def real(path):
    """The file itself: the layers see each other's folders through links in the build folder."""
    if path not in _real:
        _real[path] = os.path.realpath(path)
    return _real[path]


def where(path):
    """'test', 'product' or None (generated, third-party or system files)."""
    if not path:
        return None
    path = real(path)
    if not inside(path, _root) or inside(path, _build) or inside(path, os.path.join(_root, "third_party")):
        return None
    rel = os.path.relpath(path, _root).split(os.sep)[0]
    if rel in TEST_DIRS:
        return "test"
    if rel in USER_DIRS:
        return "product"
    return None


def errors_of(tu, others=()):
    """The errors of a parsed unit, but those inside `others` (files read only to set the scene)."""
    out = []
    for d in tu.diagnostics:
        if d.severity >= _ci.Diagnostic.Error:
            loc = d.location
            if loc.file and real(loc.file.name) in others:
                continue
            out.append(f"{loc.file.name if loc.file else '?'}:{loc.line}: {d.spelling}")
    return out


def load(source, args, before=()):
    """The parsed unit of one source; with `before`, the files its batch puts ahead of it come first."""
    ci = _ci
    args = with_pch(args)
    try:
        if not before:
            return ci.Index.create().parse(source, args=args, options=0)
        text = "".join(f'#include "{p}"\n' for p in before + (source,))
        stand_in = os.path.join(os.path.dirname(source), "__batch_of_" + os.path.basename(source))
        return ci.Index.create().parse(stand_in, args=args, unsaved_files=[(stand_in, text)], options=0)
    except ci.TranslationUnitLoadError as e:
        raise RuntimeError(f"libclang could not load it ({e})")


def product_header(path):
    """A header of a product folder (tools/ uses the product but declares none of it)."""
    return path.endswith(HEADER_EXT) and os.path.relpath(path, _root).split(os.sep)[0] in PRODUCT_DIRS


def parse_unit(job):
    source, args, before = job
    ci = _ci
    K = ci.CursorKind
    result = {"source": source, "errors": [], "decls": {}, "refs": {}, "unresolved": {}, "overrides": {},
              "batch": False}
    try:
        tu = load(source, args)
        errors = errors_of(tu)
        if errors and before:
            # A batched file may lean on an include an earlier file of its batch
            # makes; the compiler sees it that way, so read it that way too, and
            # say so.
            batched = load(source, args, before)
            if not errors_of(batched, {real(p) for p in before}):
                tu, errors = batched, []
                result["batch"] = True
    except RuntimeError as e:
        result["errors"].append(str(e))
        return result
    result["errors"] = errors
    class_kinds = {K.CLASS_DECL, K.STRUCT_DECL, K.CLASS_TEMPLATE, K.CLASS_TEMPLATE_PARTIAL_SPECIALIZATION,
                   K.UNION_DECL}
    function_kinds = {K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION,
                      K.FUNCTION_DECL, K.FIELD_DECL, K.VAR_DECL, K.LAMBDA_EXPR}
    member_kinds = {K.CXX_METHOD, K.FUNCTION_TEMPLATE, K.FIELD_DECL, K.VAR_DECL}
    ref_kinds = {K.CALL_EXPR, K.MEMBER_REF_EXPR, K.DECL_REF_EXPR, K.MEMBER_REF, K.OVERLOADED_DECL_REF}
    file_kind = {}

    def kind_of(f):
        name = f.name if f else None
        if name not in file_kind:
            file_kind[name] = where(name)
        return file_kind[name]

    def class_chain(c):
        """USRs of the classes that hold a declaration, innermost first."""
        chain = []
        p = c.semantic_parent
        while p is not None and p.kind != K.TRANSLATION_UNIT:
            if p.kind in class_kinds:
                chain.append(p.get_usr())
            p = p.semantic_parent
        return tuple(chain)

    def pattern_usr(c):
        """The USR of the declaration a template instance was made from."""
        usr = c.get_usr()
        for _ in range(4):
            t = ci.conf.lib.clang_getSpecializedCursorTemplate(c)
            if t is None or t.kind.is_invalid():
                break
            c, usr = t, t.get_usr()
        return usr

    def note_decl(c, path):
        if c.access_specifier != ci.AccessSpecifier.PUBLIC or not product_header(path):
            return
        parent = c.semantic_parent
        if parent is None or parent.kind not in class_kinds or not parent.spelling:
            return
        p = parent
        while p is not None and p.kind in class_kinds:
            if p.access_specifier in (ci.AccessSpecifier.PRIVATE, ci.AccessSpecifier.PROTECTED):
                return   # a nested class only its outer class can reach
            p = p.semantic_parent
        name = c.spelling
        if not name or name in META_NAMES or name.startswith(("operator", "~", "qt_")):
            return
        usr = c.get_usr()
        if usr in result["decls"]:
            return
        if c.kind == K.VAR_DECL and name == "staticMetaObject":
            return
        tags = set()
        for ch in c.get_children():
            if ch.kind == K.ANNOTATE_ATTR:
                tags.add(ch.spelling)
        if c.kind in (K.CXX_METHOD, K.FUNCTION_TEMPLATE):
            if is_deleted(c):
                return
            kind = "function"
        else:
            kind = "data"
        result["decls"][usr] = (os.path.relpath(path, _root), parent.spelling, name, kind,
                                tuple(sorted(tags)), parent.get_usr())

    def is_deleted(c):
        toks = [t.spelling for t in c.get_tokens()]
        return toks[-2:] == ["=", "delete"] or toks[-3:-1] == ["=", "delete"]

    def note_override(c):
        if c.kind != K.CXX_METHOD or not c.is_virtual_method():
            return
        bases = _overridden(c)
        if bases:
            result["overrides"][c.get_usr()] = [(u, where(f) or ("outside" if f else None)) for u, f in bases]

    def note_ref(c, owners, fk, called):
        r = c.referenced
        if r is None or r.kind == K.OVERLOADED_DECL_REF:
            # A use in a template that waits for its type: only its name is known.
            if c.kind in (K.MEMBER_REF_EXPR, K.OVERLOADED_DECL_REF):
                name = c.spelling
                if not name:   # t.name in a template leaves the spelling to the tokens
                    words = [t.spelling for t in c.get_tokens() if t.kind == ci.TokenKind.IDENTIFIER]
                    name = words[-1] if words else ""
                if name:
                    result["unresolved"].setdefault((name, fk, called), where_of(c))
            return
        if r.kind not in member_kinds:
            return
        parent = r.semantic_parent
        if parent is None or parent.kind not in class_kinds:
            return
        usr = pattern_usr(r)
        if not usr:
            return
        cls = parent.get_usr()
        own = cls in owners or pattern_usr(parent) in owners
        how = (usr, "own" if own else fk)
        if how not in result["refs"]:
            result["refs"][how] = where_of(c)

    def where_of(c):
        loc = c.location
        return f"{os.path.relpath(real(loc.file.name), _root)}:{loc.line}" if loc.file else "?"

    def walk(c, owners, fk):
        stack = [(c, owners, False)]
        while stack:
            c, owners, called = stack.pop()
            k = c.kind
            if k in ref_kinds:
                note_ref(c, owners, fk, called)
            elif k in class_kinds:
                owners = (c.get_usr(),) + class_chain(c)
                owners = owners + tuple(pattern_usr_of_class(c))
            elif k in function_kinds and k != K.LAMBDA_EXPR:
                if k in member_kinds or k in (K.CONSTRUCTOR, K.DESTRUCTOR, K.CONVERSION_FUNCTION):
                    chain = class_chain(c)
                    if chain:
                        owners = chain
                        if fk == "product" and k in member_kinds and c.location.file \
                                and c.lexical_parent is not None and c.lexical_parent.kind in class_kinds:
                            note_decl(c, real(c.location.file.name))
                        if k == K.CXX_METHOD:
                            note_override(c)
                elif k == K.FUNCTION_DECL:
                    owners = ()
            # The callee of a call the template leaves open is its first child.
            open_call = k == K.CALL_EXPR and c.referenced is None
            for i, ch in enumerate(c.get_children()):
                stack.append((ch, owners, open_call and i == 0))

    def pattern_usr_of_class(c):
        u = pattern_usr(c)
        return [u] if u and u != c.get_usr() else []

    main = real(source)
    walked = []
    for top in tu.cursor.get_children():
        f = top.location.file
        fk = kind_of(f)
        if fk is None:
            continue
        path = real(f.name)
        if result["batch"] and path.endswith(".cpp") and path != main:
            continue   # an earlier file of the batch: read on its own
        key = None
        if path != main:
            # A header reads the same in every unit: once per process is enough.
            key = (path, top.location.line, top.location.column, top.kind.value, top.spelling)
            if key in _walked_headers:
                continue
            walked.append(key)
        walk(top, (), fk)
    if not result["errors"]:
        _walked_headers.update(walked)
    # Only the product headers' declarations of this file matter in the end;
    # the test files' overrides of product virtuals do too (they join families).
    return result


# ---------------------------------------------------------------- putting it together

def kept_members(root):
    kept = {}
    path = os.path.join(root, "tools", "structure_kept.txt")
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines():
                line = line.split("#", 1)[0].strip()
                if line:
                    name, _, reason = line.partition(" ")
                    kept[name] = reason.strip()
    return kept


def property_functions(root, decls):
    """(header, class) -> the names its Q_PROPERTY lines reach."""
    out = collections.defaultdict(set)
    for header in {d[0] for d in decls.values()}:
        try:
            with open(os.path.join(root, header), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        for m in re.finditer(r"\bQ_PROPERTY\s*\(([^)]*)\)", text):
            words = m.group(1).split()
            for key, value in zip(words, words[1:]):
                if key in ("READ", "WRITE", "RESET", "NOTIFY", "MEMBER", "BINDABLE"):
                    out[header].add(value)
    return out


class Families:
    def __init__(self):
        self.up = {}

    def find(self, x):
        while self.up.get(x, x) != x:
            self.up[x] = self.up.get(self.up[x], self.up[x])
            x = self.up[x]
        return x

    def join(self, a, b):
        ra, rb = self.find(a), self.find(b)
        if ra != rb:
            self.up[ra] = rb


def judge(results, root):
    decls = {}
    refs = collections.defaultdict(set)
    families = Families()
    library = set()   # overrides of functions declared outside the tree
    for r in results:
        for usr, d in r["decls"].items():
            decls.setdefault(usr, d)
        for usr, how in r["refs"]:
            refs[usr].add(how)
        for usr, bases in r["overrides"].items():
            for base, place in bases:
                families.join(usr, base)
                if place in ("outside", None):
                    library.add(base)
    # Names a product template uses without knowing the type: called ones
    # may reach a function, any may reach a data member.
    by_name = {"function": set(), "data": set()}
    for r in results:
        for name, how, called in r["unresolved"]:
            if how == "product":
                by_name["data"].add(name)
                if called:
                    by_name["function"].add(name)
    family_uses = collections.defaultdict(set)
    for usr, hows in refs.items():
        family_uses[families.find(usr)].update((usr, h) for h in hows)
    external = {families.find(u) for u in library}
    props = property_functions(root, decls)
    verdicts = []
    for usr, (header, cls, name, kind, tags, _cls_usr) in decls.items():
        if kind == "function" and ({"qt_signal", "qt_invokable"} & set(tags) or name in props.get(header, ())):
            continue
        fam = families.find(usr)
        if fam in external:
            continue
        hows = set()
        for other, h in family_uses.get(fam, ()):
            # Another member of the family used inside its own class is a use
            # of this one from outside (a base calling its own virtual).
            hows.add("product" if h == "own" and other != usr else h)
        hows |= refs.get(usr, set())
        if "product" in hows:
            continue
        if name in by_name[kind]:
            state = "template"   # a template of the product may reach it: its name is all that is known
        else:
            state = "test" if "test" in hows else "nowhere"
        verdicts.append((header, cls, name, kind, state, "own" in hows))
    return sorted(verdicts), len(decls)


def why(results, member):
    """Where each use of the members named Class::name is written, for checking a verdict by hand."""
    cls, _, name = member.partition("::")
    decls = {}
    families = Families()
    for r in results:
        for usr, d in r["decls"].items():
            if d[1] == cls and d[2] == name:
                decls.setdefault(usr, d)
        for usr, bases in r["overrides"].items():
            for base, _ in bases:
                families.join(usr, base)
    out = []
    for usr, d in sorted(decls.items(), key=lambda x: x[1]):
        fam = families.find(usr)
        out.append(f"{d[0]}: {cls}::{name}  {usr}  {' '.join(d[4])}")
        seen = set()
        for r in results:
            for (u, how), where_ in r["refs"].items():
                if families.find(u) == fam and (u, how, where_) not in seen:
                    seen.add((u, how, where_))
                    out.append(f"  {how:8} {where_}" + ("" if u == usr else f"  (through {u})"))
    for r in results:
        for (n, how, _), where_ in r["unresolved"].items():
            if n == name:
                out.append(f"  {how:8} {where_}  (by name, in a template)")
    return out or [f"no public member {member} in a product header"]


def report(results, root, list_them):
    failed = [r for r in results if r["errors"]]
    verdicts, declared = judge(results, root)
    kept = kept_members(root)
    out = []

    def section(kind, state, label):
        rows = [v for v in verdicts if v[3] == kind and v[4] == state]
        left = [v for v in rows if f"{v[1]}::{v[2]}" not in kept]
        line = f"{label}: {len(left)}"
        if state == "test" and kind == "function":
            line += f" (kept on purpose, with reasons in tools/structure_kept.txt: {len(rows) - len(left)})"
        elif len(rows) != len(left):
            line += f" (kept on purpose: {len(rows) - len(left)})"
        out.append(line)
        if list_them:
            for header, cls, name, _, _, own in left:
                out.append(f"  {header}: {cls}::{name}" + ("  (also used inside its class)" if own else ""))
            for header, cls, name, _, _, own in rows:
                if f"{cls}::{name}" in kept:
                    out.append(f"  kept {header}: {cls}::{name}  ({kept[f'{cls}::{name}']})")
        return left

    section("function", "test", "public functions only tests call (exact)")
    section("function", "nowhere", "public functions nothing outside their class calls (exact)")
    section("data", "test", "public data members only tests use (exact)")
    section("data", "nowhere", "public data members nothing outside their class uses (exact)")
    section("function", "template", "public functions only tests call or nothing outside their class, "
            "but for a product template's call of the same name")
    section("data", "template", "public data members only tests use or nothing outside their class, "
            "but for a product template's use of the same name")
    out.append(f"translation units: {len(results)} parsed, {len(failed)} with errors; "
               f"public members of product classes: {declared}")
    leaning = [r for r in results if r.get("batch")]
    if leaning:
        out.append(f"files that parse only after the files ahead of them in their batch "
                   f"(an include they lack): {len(leaning)}")
        out.extend(f"  {os.path.relpath(r['source'], root)}" for r in sorted(leaning, key=lambda r: r["source"]))
    for r in sorted(failed, key=lambda r: r["source"]):
        out.append(f"  did not parse fully: {os.path.relpath(r['source'], root)}")
        out.extend(f"    {e}" for e in r["errors"][:PARSE_ERRORS_SHOWN])
    return out, failed, verdicts


def run(build_dir, jobs, root=ROOT, only=None):
    build_dir = os.path.abspath(build_dir)
    jobs_list = units(build_dir, root)
    if only:
        jobs_list = [j for j in jobs_list if re.search(only, j[0])]
    # Biggest first, so a long file does not start last.
    jobs_list.sort(key=lambda j: -os.path.getsize(j[0]))
    with tempfile.TemporaryDirectory(prefix="structure_exact_") as folder:
        groups = sorted({k for k in map(pch_key, (j[1] for j in jobs_list)) if k})
        work = [(g, folder, n) for n, g in enumerate(groups)]
        if jobs <= 1:
            made = [make_pch(w) for w in work]
            _init(root, build_dir, dict(zip(groups, made)))
            return [parse_unit(j) for j in jobs_list]
        with multiprocessing.Pool(jobs) as pool:
            made = pool.map(make_pch, work, chunksize=1)
        pch = dict(zip(groups, made))
        with multiprocessing.Pool(jobs, initializer=_init, initargs=(root, build_dir, pch)) as pool:
            return list(pool.imap_unordered(parse_unit, jobs_list, chunksize=1))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--list", action="store_true", help="name each member counted")
    parser.add_argument("--root", default=ROOT, help="the source tree (the one this tool is in by default)")
    parser.add_argument("--only", help="parse only the sources whose path matches this regular expression")
    parser.add_argument("--write", help="write the list of public functions only tests call to this file")
    parser.add_argument("--why", action="append", default=[], metavar="CLASS::NAME",
                        help="also print where the uses of this member are written")
    args = parser.parse_args(argv)
    if load_cindex() is None:
        print("structure_exact: libclang's Python binding is missing (apt-get install python3-clang-14)",
              file=sys.stderr)
        return 2
    if not os.path.exists(os.path.join(args.build_dir, "compile_commands.json")):
        print(f"structure_exact: no compile_commands.json in {args.build_dir} "
              "(configure it with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)", file=sys.stderr)
        return 2
    root = os.path.abspath(args.root)
    results = run(args.build_dir, args.jobs, root, args.only)
    out, failed, verdicts = report(results, root, args.list)
    for member in args.why:
        out += why(results, member)
    print("\n".join(out))
    if args.write:
        kept = kept_members(root)
        with open(args.write, "w", encoding="utf-8") as f:
            for header, cls, name, kind, state, _ in verdicts:
                if kind == "function" and state == "test" and f"{cls}::{name}" not in kept:
                    f.write(f"{header}: {cls}::{name}\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
