#!/usr/bin/env python3
"""Prints the figures that say how the client is put together: how big the
controller's header is and who reads it, how many functions the controller
(its own and its facade bases') and each topic object offer, how many topic
files touch another topic's state, how many callbacks the hook and host
structs carry between the topics and how many change signals the topics
declare, which includes cross the core/platform/ui layers the wrong way, how
many public functions only tests call, how many warnings a build printed and
what a cold CI run cost; given a build folder, also which calls cross the
layers the wrong way and what each layer links.

    python3 tools/structure_figures.py [--build-log NAME=PATH]... [--ci-log PATH] [--list-test-only]
                                       [--exact-test-only BUILD_DIR [--jobs N]] [--link-check BUILD_DIR]

--build-log NAME=PATH: count the warnings in the log of a clean build of the
    configuration NAME (e.g. regular=/tmp/build.log, asan=/tmp/asan.log).
    Without it the warnings are not counted: a clean build takes too long to
    run as a side effect of printing figures.
--ci-log PATH: the output of tools/ci_cost.sh; its summary line is quoted.
--list-test-only: list each public function counted as only tests call it.
--exact-test-only BUILD_DIR: also count them exactly, by the declaration each
    reference names rather than by its name (tools/structure_exact.py: the
    build's compile_commands.json through libclang, --jobs N processes).
--link-check BUILD_DIR: read the built layers (nm on their object files):
    the symbols core's objects need that only platform's or ui's define
    (must be 0: core links on its own), the socket calls of the C library
    core's objects make (must be 0: sockets are platform's, behind the ports
    core declares), the same for platform against ui,
    each layer's declared links and whether any names a layer above it, and
    the link line of the core tests, which link core without the others.
    Build the layers and tests_core first.

"Only tests call it" is read from names: a public member function of a
product class whose name appears, outside the files that define the class's
members, in tests and nowhere else. It misses a function whose name another
class also uses, and it counts one kept public on purpose: the lines of
tools/structure_kept.txt name those, each with its reason, and are counted
apart.

A measuring tool, not a test: CI does not run it.
"""
import argparse
import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
APP = os.path.join(ROOT, "app")
HEADER = os.path.join(APP, "ui", "state", "app_controller.h")
TOPIC_DIR = os.path.join(APP, "ui", "state", "app_controller")
SOURCE_DIRS = ["app", "tests", "tools", "macos", "packages", "helper", "runtime"]
PRODUCT_DIRS = ["app", "macos", "packages", "helper", "runtime"]
KEPT = os.path.join(ROOT, "tools", "structure_kept.txt")
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    # String literals can hold braces and semicolons.
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


def sources(under):
    for dirpath, dirnames, filenames in os.walk(under):
        dirnames[:] = [d for d in dirnames if not d.startswith("build") and d != "third_party"]
        for name in filenames:
            if name.endswith(SOURCE_EXT):
                yield os.path.join(dirpath, name)


def class_bodies(text):
    """(name, body) of every class or struct defined at any depth."""
    for m in re.finditer(r"\b(class|struct)\s+(?:\w+\s+)?(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{", text):
        start = m.end()
        depth = 1
        i = start
        while i < len(text) and depth:
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
            i += 1
        yield m.group(1), m.group(2), text[start:i - 1]


def public_functions(kind, body):
    """Names of the public member functions declared directly in a class body."""
    access = "public" if kind == "struct" else "private"
    # Macros without a semicolon would run into the next declaration.
    body = re.sub(r"\bQ_(?:OBJECT|GADGET|DISABLE_COPY\w*\s*\([^)]*\)|PROPERTY\s*\([^)]*\))", " ", body)
    depth = 0
    statement = ""
    names = []
    i = 0
    while i < len(body):
        c = body[i]
        if depth == 0:
            m = re.match(r"(public|private|protected)\s*(?:slots\s*)?:(?!:)", body[i:])
            if m and not statement.strip():
                access = m.group(1)
                i += m.end()
                continue
            m = re.match(r"(signals|Q_SIGNALS)\s*:", body[i:])
            if m and not statement.strip():
                access = "signals"
                i += m.end()
                continue
        if c == "{":
            if depth == 0:
                names += declared_function(statement, access)
                statement = ""
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                statement = ""
                # "= {}" initialisers and inline bodies end here; a following ';' is empty.
        elif c == ";" and depth == 0:
            names += declared_function(statement, access)
            statement = ""
        elif depth == 0:
            statement += c
        i += 1
    return names


def declared_function(statement, access):
    if access != "public":
        return []
    s = " ".join(statement.split())
    if not s or s.startswith(("using ", "typedef ", "friend ", "enum ", "Q_", "static_assert", "template")):
        return []
    if re.match(r"(class|struct)\b", s):
        return []
    m = re.search(r"(~?\w+|operator\s*\S+)\s*\(", s)
    if not m:
        return []
    before = s[:m.start()]
    if "=" in before:   # a field with an initialiser that calls something
        return []
    if before.count("<") > before.count(">"):   # a field of a function type: std::function<R(A)> name
        return []
    if m.group(1) in ("decltype", "noexcept", "alignas", "sizeof"):
        return []
    return [m.group(1)]


def controller_figures(out):
    text = read(HEADER)
    lines = text.count("\n")
    includes = INCLUDE.findall(text)
    out.append(f"app_controller.h: lines={lines} includes={len(includes)} "
               f"project_includes={sum(1 for i in includes if '/' in i and not i.startswith('Q'))}")
    direct = []
    for top in SOURCE_DIRS:
        for path in sources(os.path.join(ROOT, top)):
            if path == HEADER:
                continue
            if "ui/state/app_controller.h" in INCLUDE.findall(read(path)):
                direct.append(path)
    out.append(f"files including app_controller.h directly: {len(direct)}")


def topic_classes():
    """QObject classes in the controller's folder: the topics the facade holds."""
    found = []
    for path in sorted(sources(TOPIC_DIR)):
        if not path.endswith(".h"):
            continue
        text = strip_comments(read(path))
        for kind, name, body in class_bodies(text):
            if "Q_OBJECT" in body:
                found.append((name, kind, body))
    return found


def facade_bases():
    """(name, kind, body, header) of each facade base in AppController's base list, in its order."""
    text = strip_comments(read(HEADER))
    m = re.search(r"\bclass\s+AppController\s*:([^{;]*)\{", text)
    names = re.findall(r"(?:public|protected|private)?\s*(\w+)", m.group(1)) if m else []
    bodies = {}
    for path in sorted(sources(TOPIC_DIR)):
        if path.endswith("_facade.h"):
            for kind, name, body in class_bodies(strip_comments(read(path))):
                bodies[name] = (kind, body, path)
    return [(n,) + bodies[n] for n in names if n in bodies]


def function_figures(out):
    text = strip_comments(read(HEADER))
    for kind, name, body in class_bodies(text):
        if name == "AppController":
            own = len(public_functions(kind, body))
            bases = [(base, len(public_functions(k, b)), path) for base, k, b, path in facade_bases()]
            total = own + sum(n for _, n, _ in bases)
            out.append(f"public functions: AppController={total} (own {own}, facade bases {total - own})")
            for base, n, path in bases:
                lines = read(path).count("\n")
                out.append(f"public functions: {base}={n} ({os.path.basename(path)}: lines={lines})")
            break
    for name, kind, body in topic_classes():
        out.append(f"public functions: {name}={len(public_functions(kind, body))}")


def state_members():
    """Controller member name -> the topic stem of its state struct's header."""
    header = strip_comments(read(HEADER))
    struct_home = {}
    for path in sources(TOPIC_DIR):
        if path.endswith("_state.h"):
            stem = os.path.basename(path)[:-len("_state.h")]
            # A state struct may be put together from others (struct AccountState : AccountSessionState, ...).
            for m in re.finditer(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;()]*)?\{", strip_comments(read(path))):
                struct_home.setdefault(m.group(1), stem)
    members = {}
    for m in re.finditer(r"^\s+(\w+)\s+(\w+_)\s*(?:\{[^;]*\})?;", header, re.M):
        if m.group(1) in struct_home:
            members[m.group(2)] = struct_home[m.group(1)]
    return members


def topic_of(stem, stems):
    """A topic file belongs to the state of its own name, else to the longest state name it extends."""
    if stem in stems:
        return stem
    best = ""
    for s in stems:
        if stem.startswith(s + "_") and len(s) > len(best):
            best = s
    return best or stem


def cross_state_figures(out):
    members = state_members()
    stems = set(members.values())
    naming = []
    writing = []
    for path in sorted(sources(TOPIC_DIR)):
        if not path.endswith(".cpp"):
            continue
        stem = os.path.basename(path)[:-4]
        own = topic_of(stem, stems)
        text = strip_comments(read(path))
        named = set()
        written = set()
        for member, home in members.items():
            if home == own:
                continue
            if re.search(r"\b" + re.escape(member) + r"(?!\w)", text):
                named.add(member)
            if re.search(r"\b" + re.escape(member) + r"\.[\w.]*(?:\[[^\]]*\])?\s*(?:[-+*/|&]?=(?!=)|\+\+|--)", text) \
                    or re.search(r"(?:\+\+|--)\s*" + re.escape(member) + r"\.", text):
                written.add(member)
        if named:
            naming.append((stem, named))
        if written:
            writing.append((stem, written))
    topic_files = sum(1 for p in sources(TOPIC_DIR) if p.endswith(".cpp"))
    out.append(f"topic files naming another topic's state: {len(naming)} of {topic_files}")
    out.append(f"topic files writing another topic's state: {len(writing)} of {topic_files}")
    worst = sorted(writing, key=lambda w: -len(w[1]))[:5]
    if worst:
        out.append("  most cross-writes: " + ", ".join(f"{s}.cpp={len(w)}" for s, w in worst))


FUNCTION_ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*std::function\s*<")


def callback_types():
    """std::function and the names the app gives its own function types (using LogSink = std::function<...>)."""
    names = set()
    for path in sources(APP):
        names.update(FUNCTION_ALIAS.findall(strip_comments(read(path))))
    return names


def member_callbacks(body, aliases):
    """The callback members declared directly in a struct body (not in its nested structs)."""
    flat = ""
    depth = 0
    for c in body:
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
        elif depth == 0:
            flat += c
    n = 0
    for statement in flat.split(";"):
        s = " ".join(statement.split())
        if s.startswith(("using ", "typedef ", "friend ", "static ")) or "(" in s.split("<", 1)[0] and "std::function" not in s:
            continue
        if re.match(r"(?:const\s+)?std::function\s*<", s):
            n += 1
        elif re.match(r"(?:const\s+)?(\w+)\s+\w+\s*(?:=.*)?$", s) and re.match(r"(?:const\s+)?(\w+)", s).group(1) in aliases:
            n += 1
    return n


def callback_figures(out):
    """The callbacks of every *Hooks/*Host struct under app/: the topics' own, then the rest."""
    aliases = callback_types()
    topics, rest = [], []
    for path in sorted(sources(APP)):
        if not path.endswith((".h", ".hpp")):
            continue
        for kind, name, body in class_bodies(strip_comments(read(path))):
            if re.search(r"(?:Hooks|Host)$", name):
                n = member_callbacks(body, aliases)
                if n:
                    (topics if path.startswith(TOPIC_DIR + os.sep) else rest).append((name, n))
    for label, found in (("topic hook/host structs", topics), ("other hook/host structs under app/", rest)):
        out.append(f"callbacks in {label}: {sum(n for _, n in found)} in {len(found)} structs")
        out.append("  " + ", ".join(f"{name}={n}" for name, n in sorted(found, key=lambda f: -f[1])))


def topic_signals(body):
    """The signals a class body declares."""
    body = re.sub(r"\bQ_(?:OBJECT|GADGET|DISABLE_COPY\w*\s*\([^)]*\)|PROPERTY\s*\([^)]*\))", " ", body)
    n = 0
    for m in re.finditer(r"\b(?:signals|Q_SIGNALS)\s*:(.*?)(?=\b(?:public|private|protected|signals|Q_SIGNALS)\b\s*(?:slots\s*)?:|$)",
                         body, re.S):
        n += len(re.findall(r"\w+\s*\([^;{]*\)\s*;", m.group(1)))
    return n


def signal_figures(out):
    found = [(name, topic_signals(body)) for name, kind, body in topic_classes()]
    total = sum(n for _, n in found)
    out.append(f"signals of topic classes: {total} in {sum(1 for _, n in found if n)} of {len(found)} classes")
    if total:
        out.append("  " + ", ".join(f"{name}={n}" for name, n in found if n))


def layer_figures(out):
    def crossing(layer, targets):
        n = 0
        for path in sources(os.path.join(APP, layer)):
            for inc in INCLUDE.findall(read(path)):
                if any(inc.startswith(t + "/") for t in targets):
                    n += 1
        return n
    out.append(f"includes core -> platform or ui: {crossing('core', ['platform', 'ui'])}")
    out.append(f"includes platform -> ui: {crossing('platform', ['ui'])}")


WORD = re.compile(r"\b[A-Za-z_]\w*\b")


def kept_members():
    """Class::name -> reason, from tools/structure_kept.txt ("Class::name  reason" lines, # comments)."""
    kept = {}
    if os.path.exists(KEPT):
        for line in read(KEPT).splitlines():
            line = line.split("#", 1)[0].strip()
            if line:
                name, _, reason = line.partition(" ")
                kept[name] = reason.strip()
    return kept


def include_closures(files):
    """File -> the project headers it includes, directly or through other headers."""
    by_suffix = collections.defaultdict(list)
    for p in files:
        parts = os.path.relpath(p, ROOT).split(os.sep)
        for i in range(len(parts)):
            by_suffix["/".join(parts[i:])].append(p)
    direct = {}
    for p in files:
        found = set()
        for inc in INCLUDE.findall(read(p)):
            here = os.path.normpath(os.path.join(os.path.dirname(p), inc))
            found.update([here] if here in texts_of(files) else by_suffix.get(inc, []))
        direct[p] = found
    closure = {}
    for p in files:
        todo, got = list(direct[p]), set()
        while todo:
            h = todo.pop()
            if h not in got:
                got.add(h)
                todo.extend(direct.get(h, ()))
        closure[p] = got
    return closure


def texts_of(files, _cache={}):
    key = id(files)
    if key not in _cache:
        _cache[key] = set(files)
    return _cache[key]


def owned_segments(path, text):
    """(owner class or None, word counts) of the parts of a file."""
    if path.endswith((".h", ".hpp")):
        rest = text
        for _, cls, body in class_bodies(text):
            yield cls, collections.Counter(WORD.findall(body))
            rest = rest.replace(body, " ", 1)
        yield None, collections.Counter(WORD.findall(rest))
        return
    starts = [(m.start(), m.group(1)) for m in re.finditer(r"(?m)^[^\s#][^\n]*?\b(\w+)::~?\w+\s*\(", text)]
    edges = [(0, None)] + starts + [(len(text), None)]
    for (begin, owner), (end, _) in zip(edges, edges[1:]):
        yield owner, collections.Counter(WORD.findall(text[begin:end]))


def used_outside(segments, cls, name, own_file):
    """Whether a part of the file that is not the class's own uses the name."""
    for owner, words in segments:
        if not words[name] or owner == cls:
            continue
        if owner is None and own_file:
            continue   # file-local helpers of the class's own source
        return True
    return False


def test_only_figures(out, list_them):
    product = [p for top in PRODUCT_DIRS for p in sources(os.path.join(ROOT, top))]
    users = product + list(sources(os.path.join(ROOT, "tools")))
    texts = {p: strip_comments(read(p)) for p in users}
    test_words = collections.Counter()
    for p in sources(os.path.join(ROOT, "tests")):
        test_words.update(WORD.findall(strip_comments(read(p))))
    # Who uses a name: the class whose member function's body holds it (a
    # definition starting a line in a source, a class body in a header), or the
    # file itself for code outside any class.
    segments = {p: list(owned_segments(p, t)) for p, t in texts.items()}
    own = collections.defaultdict(set)
    for p, segs in segments.items():
        for owner, _ in segs:
            if owner and p.endswith((".cpp", ".cc", ".mm")):
                own[owner].add(p)
    # Only a file that sees the class's header (through its includes) can call it.
    seen = include_closures(users)
    found = []
    for path in product:
        if not path.endswith((".h", ".hpp")):
            continue
        for kind, cls, body in class_bodies(texts[path]):
            for name in sorted(set(public_functions(kind, body))):
                if name in (cls, "~" + cls) or name.startswith(("operator", "~")):
                    continue
                if re.search(r"\b" + name + r"\s*\([^;{]*\)[^;{]*\boverride\b", body) or not test_words[name]:
                    continue
                if not any(used_outside(segments[p], cls, name, p in own[cls] or p == path)
                           for p in users if p == path or path in seen[p]):
                    found.append((os.path.relpath(path, ROOT), f"{cls}::{name}"))
    kept = kept_members()
    left = [f for f in found if f[1] not in kept]
    out.append(f"public functions only tests call: {len(left)} (kept on purpose, with reasons in "
               f"tools/structure_kept.txt: {len(found) - len(left)})")
    if list_them:
        out.extend(f"  {path}: {member}" for path, member in left)
        out.extend(f"  kept {path}: {member}  ({kept[member]})" for path, member in found if member in kept)


def exact_figures(out, build_dir, jobs, list_them):
    """The exact figure's lines; 1 when a file of the build did not parse fully."""
    if not build_dir:
        return 0
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import structure_exact
    if structure_exact.load_cindex() is None:
        out.append("public functions only tests call (exact): not counted (apt-get install python3-clang-14)")
        return 1
    results = structure_exact.run(build_dir, jobs)
    lines, failed, _ = structure_exact.report(results, ROOT, list_them)
    out.extend(lines)
    return 1 if failed else 0


WARNING = re.compile(r"^(\S+?):(\d+):(?:\d+:)? warning: (.*?)(?: \[(-W[^\]]+)\])?$")


LAYERS = ["core", "platform", "ui"]


def layer_objects(build_dir, layer):
    folder = os.path.join(build_dir, "app", "CMakeFiles", layer + ".dir")
    found = []
    for dirpath, _, filenames in os.walk(folder):
        found += [os.path.join(dirpath, n) for n in filenames if n.endswith(".o")]
    return sorted(found)


def nm_symbols(objects, defined):
    """Mangled names the objects define (external, weak included) or leave undefined."""
    import subprocess
    names = set()
    for i in range(0, len(objects), 200):
        args = ["nm", "--defined-only" if defined else "--undefined-only"] + objects[i:i + 200]
        text = subprocess.run(args, capture_output=True, text=True, check=True).stdout
        for line in text.splitlines():
            parts = line.split()
            if defined:
                if len(parts) == 3 and parts[1] in "TDBRVWuiS" and parts[1] != "":
                    names.add(parts[2])
            elif len(parts) == 2 and parts[0] in ("U", "w"):
                names.add(parts[1])
    return names


# The C library's socket calls, their fortified forms included. The calls
# on any descriptor (close, fcntl, ioctl, read, write) count only in an
# object that also makes one of these: there they are calls on a socket.
SOCKET_CALLS = {
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "shutdown",
    "getsockopt", "setsockopt", "getsockname", "getpeername",
    "getaddrinfo", "freeaddrinfo", "getnameinfo", "gethostbyname", "gethostbyname2", "gethostbyname_r",
    "gethostbyaddr", "getifaddrs", "freeifaddrs", "if_nametoindex", "if_indextoname",
    "send", "sendto", "sendmsg", "sendmmsg", "recv", "recvfrom", "recvmsg", "recvmmsg",
    "__recv_chk", "__recvfrom_chk", "poll", "ppoll", "__poll_chk", "__ppoll_chk", "select", "pselect",
    "epoll_create", "epoll_create1", "epoll_ctl", "epoll_wait", "epoll_pwait",
}
DESCRIPTOR_CALLS = {"close", "fcntl", "fcntl64", "ioctl", "read", "write", "__read_chk"}


def socket_calls(objects):
    """(object, call) for every socket call of the C library the objects leave undefined."""
    import subprocess
    found = []
    for path in objects:
        text = subprocess.run(["nm", "--undefined-only", path], capture_output=True, text=True, check=True).stdout
        names = {parts[1].split("@")[0] for parts in (l.split() for l in text.splitlines()) if len(parts) == 2}
        sockets = names & SOCKET_CALLS
        if sockets:
            found += [(path, name) for name in sorted(sockets | (names & DESCRIPTOR_CALLS))]
    return found


def demangled(names):
    import subprocess
    if not names:
        return []
    text = subprocess.run(["c++filt"], input="\n".join(sorted(names)), capture_output=True, text=True).stdout
    return text.splitlines()


def ninja_link_libraries(build_dir, output):
    """The LINK_LIBRARIES of the ninja edge that links `output`, or None."""
    path = os.path.join(build_dir, "build.ninja")
    if not os.path.exists(path):
        return None
    lines = read(path).splitlines()
    for i, line in enumerate(lines):
        if line.startswith("build " + output + ":") and "LINKER" in line:
            for follow in lines[i + 1:]:
                if not follow.startswith("  "):
                    break
                if follow.strip().startswith("LINK_LIBRARIES = "):
                    return follow.strip()[len("LINK_LIBRARIES = "):]
            return ""
    return None


def link_figures(out, build_dir):
    if not build_dir:
        return 0
    objects = {layer: layer_objects(build_dir, layer) for layer in LAYERS}
    if not objects["core"]:
        out.append(f"layer link check: no core objects under {build_dir} (build the layers first)")
        return 1
    defined = {layer: nm_symbols(objects[layer], True) for layer in LAYERS}
    status = 0
    for layer, above in (("core", ["platform", "ui"]), ("platform", ["ui"])):
        needed = nm_symbols(objects[layer], False) - defined[layer]
        wrong = {s for s in needed if any(s in defined[a] for a in above)}
        out.append(f"symbols {layer}'s objects need that only {' or '.join(above)} define: {len(wrong)}")
        out.extend("  " + name for name in demangled(wrong)[:60])
        if wrong and layer == "core":
            status = 1
        if layer == "core":
            calls = socket_calls(objects["core"])
            out.append(f"OS socket calls in core's objects: {len(calls)}")
            out.extend(f"  {os.path.relpath(path, build_dir)}: {name}" for path, name in calls)
            if calls:
                status = 1
    links_file = os.path.join(build_dir, "layer_links.txt")
    if os.path.exists(links_file):
        upward = 0
        for line in read(links_file).splitlines():
            layer, _, links = line.partition(": ")
            items = [re.sub(r"^\$<LINK_LIBRARY:WHOLE_ARCHIVE,(.*)>$", r"\1 (whole)", item) for item in links.split(";")]
            out.append(f"layer links {layer}: " + " ".join(items))
            if layer in LAYERS:
                above = LAYERS[LAYERS.index(layer) + 1:]
                upward += sum(1 for item in items if item.split(" ")[0] in above + ["App"])
        out.append(f"layer links naming a layer above: {upward}")
    else:
        out.append(f"layer links: not found ({links_file}; configure the build again)")
    line = ninja_link_libraries(build_dir, "tests/tests_core")
    if line is None:
        out.append("core tests' link line: not found (a ninja build with tests_core)")
    else:
        libs = [w for w in line.split() if not w.startswith("-Wl,-rpath")]
        others = [w for w in libs if re.search(r"lib(platform|ui|App)\.(a|so)", w)]
        out.append("core tests' link line: " + " ".join(libs))
        out.append(f"layers above core on the core tests' link line: {len(others)}")
    return status


def warning_figures(out, logs):
    if not logs:
        out.append("warnings: not counted (pass --build-log NAME=PATH of a clean build)")
        return
    for spec in logs:
        name, _, path = spec.partition("=")
        if not path:
            name, path = os.path.basename(spec), spec
        seen = set()
        kinds = collections.Counter()
        for line in read(path).splitlines():
            m = WARNING.match(line.strip())
            if m:
                key = (os.path.normpath(m.group(1)), m.group(2), m.group(3))
                if key in seen:   # a header's warning repeats in every file that includes it
                    continue
                seen.add(key)
                kinds[m.group(4) or "other"] += 1
        detail = ", ".join(f"{k} {n}" for k, n in kinds.most_common())
        out.append(f"warnings ({name}): {sum(kinds.values())}" + (f" ({detail})" if detail else ""))


def ci_figures(out, log):
    if not log:
        out.append("ci_cost: not measured (pass --ci-log PATH of a tools/ci_cost.sh run)")
        return
    summary = [l for l in read(log).splitlines() if l.startswith("ci_cost: cpu_min=")]
    out.append(summary[-1] if summary else f"ci_cost: no summary line in {log}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-log", action="append", default=[])
    parser.add_argument("--ci-log")
    parser.add_argument("--list-test-only", action="store_true")
    parser.add_argument("--exact-test-only", metavar="BUILD_DIR")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--link-check", metavar="BUILD_DIR")
    args = parser.parse_args()
    out = []
    controller_figures(out)
    function_figures(out)
    cross_state_figures(out)
    callback_figures(out)
    signal_figures(out)
    layer_figures(out)
    test_only_figures(out, args.list_test_only)
    status = exact_figures(out, args.exact_test_only, args.jobs, args.list_test_only)
    status |= link_figures(out, args.link_check)
    warning_figures(out, args.build_log)
    ci_figures(out, args.ci_log)
    print("\n".join(out))
    return status


if __name__ == "__main__":
    sys.exit(main())
