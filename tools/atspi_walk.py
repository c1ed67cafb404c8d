#!/usr/bin/python3
"""Walks the Tarnwick window over the desktop's accessibility bus as a
screen-reader user would, page by page and into the dialogs it can open,
and checks what each one says:

- every control (button, switch, field, drop-down, tab, link) has a name;
- no control other than the page's tab is named after the page's heading;
- every dialog is a dialog with a name;
- a drop-down is named by its label, not by the choice it shows;
- nothing outside the window (scrolled or clipped away) reports "showing".

Pages are opened by pressing the side column's page tabs through their
accessibility action, dialogs by pressing the control that opens them;
a dialog is closed again by its close or cancel button.

usage: atspi_walk.py [LIMIT_SECONDS]
Ends with 0 when every page checked clean, 1 with the faults listed, 77
when the bus has no registry to ask.
"""
import sys
import time

try:
    import pyatspi
except ImportError:
    print("atspi-walk: python3-pyatspi is not installed", flush=True)
    sys.exit(77)

CONTROLS = {"push button", "toggle button", "check box", "radio button", "combo box", "text", "entry",
            "password text", "page tab", "link", "slider", "spin button", "menu item"}

# (page tab to press, drop-downs expected there by label, dialogs to open: (opener, its role))
PAGES = [
    ("Главная", [], []),
    ("Тарифы", [], []),
    ("Настройки", ["Тема", "Язык"], []),
    ("Мимо VPN", [], [("Добавить сайт", "push button")]),
    ("Профиль", [], [("Устройства", "push button")]),
]
CLOSERS = ("Закрыть", "Отмена", "Готово", "Понятно")


def say(line):
    print("atspi-walk: " + line, flush=True)


def walk(node, depth=0):
    if node is None or depth > 60:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name.lower().startswith("tarnwick"):
            return app
    return None


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def showing(node):
    s = states(node)
    return s is not None and s.contains(pyatspi.STATE_SHOWING)


def extents(node):
    try:
        e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (e.x, e.y, e.width, e.height)
    except Exception:
        return None


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def find(app, name, roles, shown=True):
    for node in walk(app):
        try:
            if node.name == name and role(node) in roles and (not shown or showing(node)):
                return node
        except Exception:
            continue
    return None


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, n in enumerate(names):
        if n.lower() in ("press", "click", "activate", "toggle", "showmenu"):
            action.doAction(i)
            return True
    return False


def window_of(app):
    for node in walk(app):
        if role(node) in ("frame", "window"):
            return node
    return None


def audit(app, where, heading, dropdowns):
    faults = []
    frame = window_of(app)
    box = extents(frame) if frame is not None else None
    seen_dropdowns = {}
    dialogs = 0
    controls = 0
    for node in walk(app):
        r = role(node)
        if not showing(node):
            continue
        try:
            name = (node.name or "").strip()
        except Exception:
            name = ""
        e = extents(node)
        if box is not None and e is not None and e[2] > 0 and e[3] > 0 and r not in ("frame", "window", "application"):
            x, y, w, h = e
            if x + w <= box[0] or y + h <= box[1] or x >= box[0] + box[2] or y >= box[1] + box[3]:
                faults.append("%s: %s %r reports showing at %s, outside the window %s" % (where, r, name, e, box))
        if r == "dialog":
            dialogs += 1
            if not name:
                faults.append("%s: a dialog with no name" % where)
        if r not in CONTROLS:
            continue
        controls += 1
        if not name:
            faults.append("%s: an unnamed %s at %s" % (where, r, e))
        elif heading and name == heading and r != "page tab":
            faults.append("%s: a %s named after the page heading %r" % (where, r, name))
        if r == "combo box":
            seen_dropdowns[name] = node
    for label in dropdowns:
        if label not in seen_dropdowns:
            faults.append("%s: no drop-down named %r (drop-downs: %s)" % (where, label, sorted(seen_dropdowns)))
    say("%s: %d controls, %d dialogs, %d faults" % (where, controls, dialogs, len(faults)))
    return faults


def settle(seconds=1.0):
    time.sleep(seconds)


def main():
    limit = float(sys.argv[1]) if len(sys.argv) > 1 else 120.0
    deadline = time.monotonic() + limit
    try:
        pyatspi.Registry.getDesktop(0)
    except Exception as error:
        say("the accessibility registry does not answer: %s" % error)
        return 77
    app = None
    while time.monotonic() < deadline:
        app = find_app()
        if app is not None and find(app, PAGES[0][0], ("page tab",)) is not None:
            break
        time.sleep(0.5)
    if app is None:
        say("no Tarnwick application on the bus")
        return 1
    faults = []
    for tab, dropdowns, dialogs in PAGES:
        node = find(app, tab, ("page tab",))
        if node is None:
            faults.append("no page tab %r" % tab)
            continue
        press(node)
        settle()
        faults += audit(app, tab, tab, dropdowns)
        for opener, opener_role in dialogs:
            button = find(app, opener, (opener_role,))
            if button is None:
                faults.append("%s: nothing named %r opens a dialog" % (tab, opener))
                continue
            press(button)
            settle()
            found = [n for n in walk(app) if role(n) == "dialog" and showing(n)]
            if not found:
                faults.append("%s: %r opened no dialog" % (tab, opener))
                continue
            faults += audit(app, "%s > %r dialog" % (tab, found[0].name), None, [])
            closer = None
            for n in walk(found[0]):
                if role(n) == "push button" and (n.name or "") in CLOSERS and showing(n):
                    closer = n
                    break
            if closer is not None:
                press(closer)
                settle()
    # Back home, where the dial is.
    home = find(app, PAGES[0][0], ("page tab",))
    if home is not None:
        press(home)
        settle()
    for line in faults:
        say("fault: " + line)
    say("%d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
