#!/usr/bin/env python3
"""tools/structure_exact.py over a small tree of its own: a product folder,
a tests folder, a library header outside the tree and a compile database
with a batch file, so each rule of what counts as a use can fail on its own.

Exits 77 (skipped) when libclang's Python binding is not installed.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "structure_exact.py")
sys.path.insert(0, os.path.dirname(TOOL))
import structure_exact  # noqa: E402

FILES = {
    # A library's header, outside the tree: its virtual is called by the library.
    "outside/lib.h": """
        #pragma once
        namespace lib { class Widget { public: virtual ~Widget() = default; virtual void paint() {} }; }
        #define QT_SIGNALS public QT_ANNOTATE_ACCESS_SPECIFIER(qt_signal)
        #define Q_INVOKABLE QT_ANNOTATE_FUNCTION(qt_invokable)
        #define Q_PROPERTY(text)
    """,
    "root/app/dial.h": """
        #pragma once
        #include <outside/lib.h>
        class Port {
        public:
            virtual ~Port() = default;
            virtual int fetch() = 0;        // the product calls it through the port
            virtual int probe() = 0;        // only a test calls it, through its fake
        };
        class Dial : public lib::Widget {
            Q_PROPERTY(int level READ level)
        public:
            void spin();                    // the product calls it
            void stop();                    // only a test calls it
            void reset() {}                 // nobody calls it
            void tidy();                    // only the class itself (and a test) call it
            void paint() override;          // the library calls it
            int level() const { return 1; } // the property system reads it
            Q_INVOKABLE void poke() {}      // reached by name
            void pressed() {}               // the dial's slot, connected by address in the product
            void check() {}                 // a test calls it, and a product template calls a check()
            void fromTool() {}              // a double in tools/ calls it, which counts as the product
            int shown = 0;                  // the product reads it
            int hidden = 0;                 // only a test reads it
        QT_SIGNALS:
            void moved();                   // emitted by the class, a signal is used by name
        private:
            void tick() { tidy(); }
        };
        class Knob {
        public:
            void spin();                    // the same name as Dial::spin, but only a test calls it
            void kept();                    // only a test calls it, kept on purpose
        };
        template <typename T> class Box {
        public:
            T get() const { return T{}; }   // the product calls it on Box<int>
            T peek() const { return T{}; }  // only a test calls it on Box<int>
        };
    """,
    "root/app/dial.cpp": """
        #include "app/dial.h"
        void Dial::spin() { tick(); }
        void Dial::stop() {}
        void Dial::tidy() {}
        void Dial::paint() {}
        void Knob::spin() {}
        void Knob::kept() {}
    """,
    "root/app/main.cpp": """
        #include "app/dial.h"
        void connectTo(void (Dial::*)()) {}
        template <typename T> void poll(T& t) { t.check(); }
        template <typename T> auto look(T& t) { return t.stop; }   // names stop, calls nothing
        int drive(Dial& d, Port& p) {
            d.spin();
            connectTo(&Dial::pressed);
            return d.shown + p.fetch() + Box<int>().get();
        }
    """,
    "root/tests/dial_test.cpp": """
        #include "app/dial.h"
        struct FakePort final : Port { int fetch() override { return 1; } int probe() override { return 2; } };
        int check() {
            Dial d; Knob k; FakePort p;
            d.stop(); d.tidy(); d.check(); k.spin(); k.kept();
            return d.hidden + p.probe() + Box<int>().peek();
        }
    """,
    "root/tools/double.h": """
        #pragma once
        class Double { public: void script() {} };   // not a product class: only tests call it
    """,
    "root/tools/double.cpp": """
        #include "app/dial.h"
        #include "tools/double.h"
        void play(Dial& d) { d.fromTool(); }
    """,
    "root/tests/double_test.cpp": """
        #include "tools/double.h"
        void scripted() { Double().script(); }
    """,
    "root/tools/structure_kept.txt": """
        Knob::kept   kept for the fixture's sake
    """,
}

BROKEN = {
    "root/app/broken.cpp": """
        #include "app/dial.h"
        void broken(Dial& d) { d.spinn(); }
    """,
}


def make_tree(base, files, batch=True):
    for rel, text in files.items():
        path = os.path.join(base, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text).lstrip())
    root = os.path.join(base, "root")
    build = os.path.join(root, "build")
    os.makedirs(os.path.join(build, "app_batches"), exist_ok=True)
    sources = sorted(rel[len("root/"):] for rel in files if rel.startswith("root/") and rel.endswith(".cpp"))
    entries = []
    flags = f"-std=c++20 -I{root} -I{base} -Werror -fcoroutines"
    product = [s for s in sources if s.startswith("app/")]
    if batch:
        # The product's sources come through one batch file, as cmake/Batches.cmake writes them.
        unit = os.path.join(build, "app_batches", "app_1.cpp")
        with open(unit, "w", encoding="utf-8") as f:
            f.write("".join(f'#include "{s}"\n' for s in product))
        entries.append({"directory": build, "file": unit,
                        "command": f"/usr/bin/c++ {flags} -o app_1.o -c {unit}"})
    else:
        entries += [{"directory": build, "file": os.path.join(root, s),
                     "command": f"/usr/bin/c++ {flags} -o x.o -c {os.path.join(root, s)}"} for s in product]
    for s in sources:
        if not s.startswith("app/"):
            entries.append({"directory": build, "file": os.path.join(root, s),
                            "command": f"/usr/bin/c++ {flags} -o t.o -c {os.path.join(root, s)}"})
    with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f)
    return root, build


def run_tool(root, build):
    done = subprocess.run([sys.executable, TOOL, build, "--root", root, "--jobs", "2", "--list"],
                          capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def listed(out):
    """The members each heading lists: heading -> [Class::name]."""
    sections = {}
    current = None
    for line in out.splitlines():
        if not line.startswith(" "):
            current = line.split(":")[0]
            sections[current] = []
        else:
            m = re.match(r"  (kept )?[\w./]+\.h: (\S+)", line)
            if current and m:
                sections[current].append((m.group(1) or "") + m.group(2))
    return sections


class ExactTestOnly(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.rc, cls.out, cls.err = run_tool(*make_tree(cls.tmp.name, FILES))
        cls.sections = listed(cls.out)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_member_lands_where_its_uses_put_it(self):
        self.assertEqual(self.rc, 0, self.out + self.err)
        test_only = self.sections["public functions only tests call (exact)"]
        nowhere = self.sections["public functions nothing outside their class calls (exact)"]
        data_test = self.sections["public data members only tests use (exact)"]
        by_name = self.sections["public functions only tests call or nothing outside their class, "
                                "but for a product template's call of the same name"]
        cases = [
            # member, heading it must be listed under (None: listed nowhere)
            ("Dial::spin", None),
            ("Dial::stop", test_only),
            ("Knob::spin", test_only),        # its name is also Dial's, which the product calls
            ("Knob::kept", test_only),        # counted apart, as kept
            ("Dial::tidy", test_only),        # the class's own call is not a product use
            ("Dial::reset", nowhere),
            ("Dial::paint", None),
            ("Dial::level", None),
            ("Dial::poke", None),
            ("Dial::moved", None),
            ("Dial::pressed", None),
            ("Port::fetch", None),
            ("Port::probe", test_only),
            ("Box::get", None),
            ("Box::peek", test_only),
            ("Dial::check", by_name),
            ("Dial::fromTool", None),
            ("Double::script", None),
            ("Dial::shown", None),
            ("Dial::hidden", data_test),
        ]
        everywhere = [m for names in self.sections.values() for m in names]
        for member, heading in cases:
            with self.subTest(member=member):
                if member == "Knob::kept":
                    self.assertIn("kept " + member, heading)
                    self.assertNotIn(member, heading)
                elif heading is None:
                    self.assertNotIn(member, everywhere)
                    self.assertNotIn("kept " + member, everywhere)
                else:
                    self.assertIn(member, heading)
                    self.assertEqual(everywhere.count(member), 1, self.out)

    def test_the_count_line_leaves_the_kept_member_apart(self):
        self.assertIn("public functions only tests call (exact): 5 (kept on purpose, with reasons in "
                      "tools/structure_kept.txt: 1)", self.out)
        self.assertIn("5 parsed, 0 with errors", self.out)

    def test_sources_given_one_by_one_give_the_same_list(self):
        with tempfile.TemporaryDirectory() as tmp:
            rc, out, err = run_tool(*make_tree(tmp, FILES, batch=False))
        self.assertEqual(rc, 0, out + err)
        self.assertEqual(listed(out), self.sections)

    def test_a_file_that_does_not_parse_is_named_and_fails_the_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            rc, out, err = run_tool(*make_tree(tmp, {**FILES, **BROKEN}))
        self.assertEqual(rc, 1, out + err)
        self.assertIn("did not parse fully: app/broken.cpp", out)
        self.assertIn("spinn", out)


if __name__ == "__main__":
    if structure_exact.load_cindex() is None:
        print("libclang's Python binding is missing: skipped")
        sys.exit(77)
    unittest.main()
