#!/usr/bin/python3
"""Plays a screen-reader user over the desktop's accessibility bus.

Waits for the Tarnwick application on the bus, walks its tree to the
connect dial found by its spoken name, checks that it is a push button that
says its state as its description, and presses it through its accessibility
action. Ends with 0 once the dial's description tells of a connect under
way or done; 1 otherwise; 77 when the bus has no registry to ask.

usage: atspi_dial.py NAME STATE_BEFORE [LIMIT_SECONDS]
"""
import sys
import time

try:
    import pyatspi
except ImportError:
    print("atspi-dial: python3-pyatspi is not installed", flush=True)
    sys.exit(77)

from atspi_tree import button_named, find_app, press_action, registry_answers  # noqa: E402 (after the check above)


def say(line):
    print("atspi-dial: " + line, flush=True)


def main():
    name, before = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    deadline = time.monotonic() + limit
    if not registry_answers(say):
        return 77
    dial = None
    while time.monotonic() < deadline and dial is None:
        app = find_app()
        if app is not None:
            dial = button_named(app, name)
        if dial is None:
            time.sleep(0.5)
    if dial is None:
        say("no push button named %r in the Tarnwick tree" % name)
        return 1
    say("found %s %r, description %r" % (dial.getRoleName(), dial.name, dial.description))
    if dial.description != before:
        say("the dial says %r, not %r" % (dial.description, before))
        return 1
    action, press, names = press_action(dial)
    say("actions %s" % names)
    if press is None:
        say("the dial has no press action")
        return 1
    action.doAction(press)
    say("pressed through the accessibility action")
    while time.monotonic() < deadline:
        if dial.description != before:
            say("the dial now says %r" % dial.description)
            return 0
        time.sleep(0.2)
    say("the dial still says %r" % dial.description)
    return 1


if __name__ == "__main__":
    sys.exit(main())
