#!/usr/bin/python3
"""Reads what the Tarnwick window says over the desktop's accessibility bus,
as a screen reader would find it.

Waits for the Tarnwick application on the bus; with --press, walks its tree
to the push button of that spoken name and presses it through its
accessibility action; then waits until every TEXT is said somewhere in the
tree (a node's name or description; a TEXT ending in "*" is the start of
what is said), and, with --absent, until none of those is. Ends with 0 when so; 1 otherwise, with what the tree says; 77
when the bus has no registry to ask.

usage: atspi_read.py [--press NAME] [--absent TEXT]... [--limit SECONDS] TEXT...
"""
import argparse
import sys
import time

try:
    import pyatspi
except ImportError:
    print("atspi-read: python3-pyatspi is not installed", flush=True)
    sys.exit(77)

from atspi_tree import button_named, find_app, press_action, registry_answers, walk  # noqa: E402 (after the check above)


def say(line):
    print("atspi-read: " + line, flush=True)


def spoken(app):
    """(role, name, description) of every node of the tree."""
    out = []
    for node in walk(app):
        try:
            out.append((node.getRoleName(), node.name or "", node.description or ""))
        except Exception:
            continue
    return out


def matches(said, text):
    # A text ending in "*" is the start of what is said.
    if text.endswith("*"):
        return said.startswith(text[:-1])
    return said == text


def says(nodes, text):
    return any(matches(name, text) or matches(description, text) for _, name, description in nodes)


def press(app, name):
    node = button_named(app, name)
    if node is None:
        return None
    try:
        action, index, names = press_action(node)
    except Exception:
        return None
    if index is None:
        say("%r has no press action (%s)" % (name, names))
        return False
    action.doAction(index)
    say("pressed %r through the accessibility action" % name)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--press")
    parser.add_argument("--absent", action="append", default=[])
    parser.add_argument("--limit", type=float, default=60.0)
    parser.add_argument("texts", nargs="*")
    args = parser.parse_args()
    deadline = time.monotonic() + args.limit
    if not registry_answers(say):
        return 77
    app = None
    while time.monotonic() < deadline and app is None:
        app = find_app()
        if app is None:
            time.sleep(0.5)
    if app is None:
        say("no Tarnwick application on the bus")
        return 1
    if args.press:
        pressed = None
        while time.monotonic() < deadline and pressed is None:
            pressed = press(app, args.press)
            if pressed is None:
                time.sleep(0.5)
        if not pressed:
            say("no push button %r to press" % args.press)
            for role, name, description in spoken(app):
                if role == "push button":
                    say("  push button %r %r" % (name, description))
            return 1
    nodes = []
    while time.monotonic() < deadline:
        nodes = spoken(app)
        if all(says(nodes, t) for t in args.texts) and not any(says(nodes, t) for t in args.absent):
            for text in args.texts:
                role = next(r for r, n, d in nodes if matches(n, text) or matches(d, text))
                say("the tree says %r (%s)" % (text, role))
            return 0
        time.sleep(0.5)
    for text in args.texts:
        if not says(nodes, text):
            say("nowhere in the tree: %r" % text)
    for text in args.absent:
        if says(nodes, text):
            say("still in the tree: %r" % text)
    say("the tree says:")
    for role, name, description in nodes:
        if name or description:
            say("  %s %r %r" % (role, name, description))
    return 1


if __name__ == "__main__":
    sys.exit(main())
