#!/usr/bin/python3
"""Walks the Tarnwick window over the desktop's accessibility bus as a
screen-reader and keyboard user would, page by page and into the dialogs
the pages open, and checks what each one says:

- every control (button, switch, field, drop-down, tab, link) has a name;
- no control other than the page's tab is named after the page's heading;
- every dialog is a dialog with a name;
- a drop-down is named by its label, not by the choice it shows;
- nothing outside the window or its scrolled list reports "showing";
- Tab on Settings reaches every control in reading order, and the plan
  terms are one Tab stop whose arrows move the choice;
- Escape from a dialog gives the focus back to the control that opened it,
  and a sign-in from the keyboard leaves the focus on a control.

The road: home and the location picker, the plans and the payment e-mail
dialog, settings, the split tunnel and its pickers, support, the sign-in
page (signed in there with the backend double's account), the profile, its
devices and the unlink dialog, and home again. Pages are opened by pressing
their tabs or buttons through the accessibility action; keys are typed with
xdotool into the focused window.

usage: atspi_walk.py [LIMIT_SECONDS]
Ends with 0 when every page checked clean, 1 with the faults listed, 77
when the bus has no registry to ask or xdotool is missing.
TARNWICK_ATSPI_DUMP=1 prints every node in sight at each stop.
"""
import os
import shutil
import subprocess
import sys
import time

try:
    import pyatspi
except ImportError:
    print("atspi-walk: python3-pyatspi is not installed", flush=True)
    sys.exit(77)

from atspi_tree import children, find_app, registry_answers, walk  # noqa: E402 (after the check above)

CONTROLS = {"push button", "toggle button", "check box", "radio button", "combo box", "text", "entry",
            "password text", "page tab", "link", "slider", "spin button", "menu item"}
# The backend double's account.
EMAIL = "user@example.com"
PASSWORD = "correct horse"


def say(line):
    print("atspi-walk: " + line, flush=True)


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def has(node, state):
    s = states(node)
    return s is not None and s.contains(state)


def showing(node):
    return has(node, pyatspi.STATE_SHOWING)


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


def name_of(node):
    try:
        return (node.name or "").strip()
    except Exception:
        return ""


def find(root, name, roles, shown=True, prefix=False):
    for node in walk(root):
        n = name_of(node)
        if (n == name or (prefix and n.startswith(name))) and role(node) in roles and (not shown or showing(node)):
            return node
    return None


def focused(root):
    for node in walk(root):
        if has(node, pyatspi.STATE_FOCUSED) and role(node) not in ("frame", "window", "application", "dialog"):
            return node
    return None


def press(node):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, n in enumerate(names):
        if n.lower() in ("press", "click", "activate", "toggle", "showmenu"):
            action.doAction(i)
            return True
    return False


def grab_focus(node):
    try:
        return node.queryComponent().grabFocus()
    except Exception:
        return False


def window_of(app):
    for node in walk(app):
        if role(node) in ("frame", "window"):
            return node
    return None


def settle(seconds=1.0):
    time.sleep(seconds)


def key(*names):
    """Keys typed into the focused window, as a keyboard user types them."""
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(names), check=False)
    settle(0.5)


def shown_dialogs(app):
    return [n for n in walk(app) if role(n) == "dialog" and showing(n)]


def describe(node):
    return "%s %r" % (role(node), name_of(node)) if node is not None else "nothing"


def dump(app, where):
    """Every node in sight, for a look at what a reader meets."""
    say("---- %s" % where)
    for node in walk(app):
        if not showing(node):
            continue
        marks = [n for n, st in (("focused", pyatspi.STATE_FOCUSED), ("checked", pyatspi.STATE_CHECKED),
                                 ("focusable", pyatspi.STATE_FOCUSABLE)) if has(node, st)]
        say("  %s %r %s %s" % (role(node), name_of(node), extents(node), " ".join(marks)))


def inside(e, box):
    return e[0] + e[2] > box[0] and e[1] + e[3] > box[1] and e[0] < box[0] + box[2] and e[1] < box[1] + box[3]


def audit(app, where, heading, dropdowns=()):
    """The checks on what a reader hears of everything in sight."""
    if os.environ.get("TARNWICK_ATSPI_DUMP") == "1":
        dump(app, where)
    faults = []
    frame = window_of(app)
    box = extents(frame) if frame is not None else None
    seen_dropdowns = {}
    dialogs = 0
    controls = 0

    def visit(node, clip):
        nonlocal dialogs, controls
        r = role(node)
        e = extents(node)
        if showing(node):
            name = name_of(node)
            if clip is not None and e is not None and e[2] > 0 and e[3] > 0 and not inside(e, clip):
                faults.append("%s: %s %r reports showing at %s, out of sight of %s" % (where, r, name, e, clip))
            if r == "dialog":
                dialogs += 1
                if not name:
                    faults.append("%s: a dialog with no name" % where)
            if r in CONTROLS:
                controls += 1
                if not name:
                    faults.append("%s: an unnamed %s at %s" % (where, r, e))
                elif heading and name == heading and r != "page tab":
                    faults.append("%s: a %s named after the page heading %r" % (where, r, name))
                if r == "combo box":
                    seen_dropdowns[name] = node
        # Every view clips what is below it (a scrolled list's view the rows
        # scrolled away), and the window clips them all.
        if e is not None and e[2] > 0 and e[3] > 0 and showing(node) and r not in ("application",):
            clip = e if clip is None else (max(e[0], clip[0]), max(e[1], clip[1]),
                                           max(0, min(e[0] + e[2], clip[0] + clip[2]) - max(e[0], clip[0])),
                                           max(0, min(e[1] + e[3], clip[1] + clip[3]) - max(e[1], clip[1])))
        for child in children(node):
            visit(child, clip)

    visit(app, box)
    for label in dropdowns:
        if label not in seen_dropdowns:
            faults.append("%s: no drop-down named %r (drop-downs: %s)" % (where, label, sorted(seen_dropdowns)))
    say("%s: %d controls, %d dialogs, %d faults" % (where, controls, dialogs, len(faults)))
    return faults


class Walk:
    def __init__(self, app):
        self.app = app
        self.faults = []

    def fault(self, line):
        self.faults.append(line)

    def page_tab(self, name):
        node = find(self.app, name, ("page tab",))
        if node is None:
            tabs = sorted({name_of(n) for n in walk(self.app) if role(n) == "page tab" and showing(n)})
            self.fault("no page tab %r (page tabs: %s)" % (name, tabs))
            return False
        press(node)
        settle()
        return True

    def control(self, name, roles=("push button",), prefix=False):
        node = find(self.app, name, roles, prefix=prefix)
        if node is None:
            names = sorted({describe(n) for n in walk(self.app) if role(n) in CONTROLS and showing(n)})
            self.fault("no %s named %r in sight (controls: %s)" % ("/".join(roles), name, ", ".join(names)))
        return node

    def open_dialog(self, where, opener, roles=("push button",), escape=True):
        """Opens a dialog from the keyboard, audits it, closes it with Escape
        and checks the focus went back to its opener."""
        button = find(self.app, opener, roles, prefix=True) or find(self.app, opener, roles, shown=False, prefix=True)
        if button is None:
            self.control(opener, roles, prefix=True)
            return None
        opener_name = name_of(button)
        grab_focus(button)
        settle(0.5)
        key("Return")
        settle()
        found = shown_dialogs(self.app)
        if not found:
            self.fault("%s: %r opened no dialog" % (where, opener_name))
            return None
        dialog = found[-1]
        title = name_of(dialog)
        self.faults += audit(self.app, "%s > %r dialog" % (where, title), None)
        if not escape:
            return dialog
        key("Escape")
        settle()
        if shown_dialogs(self.app):
            self.fault("%s: Escape left the %r dialog open" % (where, title))
            return None
        now = focused(self.app)
        if now is None or name_of(now) != opener_name:
            self.fault("%s: after the %r dialog the focus is on %s, not on %r" %
                       (where, title, describe(now), opener_name))
        return None

    def tab_walk(self, where, area, limit=80):
        """The controls Tab meets from the focused one while it stays in `area`."""
        met = []
        now = focused(self.app)
        for _ in range(limit):
            if now is None:
                self.fault("%s: Tab left the focus on nothing after %s" % (where, [describe(n) for n in met[-3:]]))
                break
            e = extents(now)
            if e is None or not inside(e, area) or any(now == m for m in met):
                say("%s: Tab walk ends on %s at %s" % (where, describe(now), e))
                break
            met.append(now)
            key("Tab")
            now = focused(self.app)
        return met

    # ---- the pages ------------------------------------------------------------------------------

    def home(self):
        if not self.page_tab("Главная"):
            return
        self.faults += audit(self.app, "Главная", "Главная")
        # The location plate opens the picker.
        plate = next((n for n in walk(self.app) if role(n) == "push button" and showing(n)
                      and name_of(n).startswith("Авто")), None)
        if plate is None:
            dump(self.app, "Главная without its plate")
            self.fault("Главная: no location plate")
            return
        self.open_dialog("Главная", name_of(plate))

    def plans(self):
        if not self.page_tab("Тарифы"):
            return
        self.faults += audit(self.app, "Тарифы", "Тарифы")
        terms = [n for n in walk(self.app) if role(n) == "radio button" and showing(n)]
        if len(terms) < 2:
            self.fault("Тарифы: %d term cards in sight" % len(terms))
            return
        chosen = [n for n in terms if has(n, pyatspi.STATE_CHECKED)]
        if len(chosen) != 1:
            self.fault("Тарифы: %d term cards chosen" % len(chosen))
            return
        # Tab from the plan's family reaches the chosen term, once.
        family = next((n for n in walk(self.app) if role(n) == "page tab" and showing(n)
                       and has(n, pyatspi.STATE_CHECKED) and extents(n)[0] > extents(window_of(self.app))[0] + 250),
                      None)
        if family is None:
            self.fault("Тарифы: no chosen plan family to start Tab from")
            return
        grab_focus(family)
        settle(0.5)
        passed = []
        for _ in range(4):
            key("Tab")
            now = focused(self.app)
            if now is None or role(now) == "radio button":
                break
            passed.append(describe(now))
        if now is None or role(now) != "radio button":
            self.fault("Тарифы: Tab after the family reaches %s, not a term" % (passed + [describe(now)]))
            return
        if name_of(now) != name_of(chosen[0]):
            self.fault("Тарифы: Tab reaches the term %r, not the chosen %r" % (name_of(now), name_of(chosen[0])))
        # The arrows walk every term, choosing each as they reach it.
        reached = {name_of(now)}
        for arrow in ("Right", "Left", "Down", "Up"):
            key(arrow)
            now = focused(self.app)
            if now is None or role(now) != "radio button":
                self.fault("Тарифы: %s moved the focus out of the terms to %s" % (arrow, describe(now)))
                return
            if not has(now, pyatspi.STATE_CHECKED):
                self.fault("Тарифы: %s reached %r without choosing it" % (arrow, name_of(now)))
            reached.add(name_of(now))
        if reached != {name_of(n) for n in terms}:
            self.fault("Тарифы: the arrows reached %s of %s" % (sorted(reached), sorted(name_of(n) for n in terms)))
        # Next Tab: out of the group, on to the pay button.
        key("Tab")
        now = focused(self.app)
        if now is None or not name_of(now).startswith("Оплатить"):
            self.fault("Тарифы: Tab after the terms reaches %s, not the pay button" % describe(now))
        # A guest pays with an e-mail: the dialog asks for it.
        self.open_dialog("Тарифы", "Оплатить")

    def settings(self):
        if not self.page_tab("Настройки"):
            return
        self.faults += audit(self.app, "Настройки", "Настройки", ("Тема", "Язык"))
        for label in ("Тема", "Язык"):
            box = find(self.app, label, ("combo box",))
            if box is not None and box.description == label:
                self.fault("Настройки: the %r drop-down says its label as its choice" % label)
        frame = extents(window_of(self.app))
        tab = find(self.app, "Настройки", ("page tab",))
        page = (extents(tab)[0] + extents(tab)[2], frame[1], frame[0] + frame[2] - extents(tab)[0] - extents(tab)[2],
                frame[3])
        # Every control of the page where it stands now (also those scrolled away).
        where = {}
        for n in walk(self.app):
            e = extents(n)
            if (role(n) in CONTROLS and role(n) != "page tab" and has(n, pyatspi.STATE_VISIBLE)
                    and has(n, pyatspi.STATE_FOCUSABLE) and e is not None and e[2] > 0 and e[3] > 0
                    and e[0] >= page[0]):
                where[(role(n), name_of(n))] = (e, n)
        # From the page's first control (the side column's Tab goes down the column).
        first = min(where, key=lambda m: (where[m][0][1], where[m][0][0]), default=None)
        if first is None:
            self.fault("Настройки: no controls")
            return
        grab_focus(where[first][1])
        settle(0.5)
        met = self.tab_walk("Настройки", page)
        names = [(role(n), name_of(n)) for n in met]
        say("Настройки: Tab meets %s" % ", ".join("%s %r" % m for m in names))
        for control in where:
            if control not in names:
                self.fault("Настройки: Tab never reaches the %s %r" % control)
        at = [where[m][0] for m in names if m in where]
        for a, b, ma, mb in zip(at, at[1:], names, names[1:]):
            if b[1] < a[1] - 2 and b[0] < a[0] + a[2] - 2:
                self.fault("Настройки: Tab goes up and back from the %s %r to the %s %r" % (ma + mb))
        # On to the split tunnel from the keyboard: Tab from the top of the
        # page (the row is scrolled away now) to its row, then Return.
        grab_focus(where[first][1])
        settle(0.5)
        for _ in range(10):
            now = focused(self.app)
            if now is not None and name_of(now) == "Мимо VPN":
                break
            key("Tab")
        if now is None or name_of(now) != "Мимо VPN":
            self.fault("Настройки: Tab never reaches the split tunnel's row")
            return
        key("Return")
        settle()

    def split_tunnel(self):
        self.faults += audit(self.app, "Мимо VPN", "Мимо VPN")
        for preset in ("Банки РФ",):
            if find(self.app, preset, ("push button", "check box", "toggle button"), shown=False) is None:
                self.fault("Мимо VPN: no preset card named %r" % preset)
        # The own list, turned on, offers its two pickers.
        if find(self.app, "Сайт", ("push button",)) is None:
            own = self.control("Мой список мимо VPN", ("check box", "toggle button"))
            if own is None:
                return
            press(own)
            settle()
        self.open_dialog("Мимо VPN", "Сайт")
        self.open_dialog("Мимо VPN", "Приложение")
        # A site added from the keyboard: its row's remove button says which site.
        dialog = self.open_dialog("Мимо VPN", "Сайт", escape=False)
        if dialog is None:
            return
        field = find(dialog, "Добавить сайты", ("text", "entry"))
        if field is None:
            self.fault("Мимо VPN: the site dialog has no field named by its title")
            key("Escape")
            return
        field.queryEditableText().setTextContents("vk.com")
        add = find(dialog, "Добавить", ("push button",))
        if add is None:
            self.fault("Мимо VPN: the site dialog has no add button")
            key("Escape")
            return
        grab_focus(add)
        settle(0.3)
        key("Return")
        settle(1.5)
        if shown_dialogs(self.app):
            self.fault("Мимо VPN: adding vk.com left the site dialog open")
            key("Escape")
            return
        self.faults += audit(self.app, "Мимо VPN with vk.com", "Мимо VPN")
        remove = find(self.app, "Удалить vk.com", ("push button",), shown=False)
        if remove is None:
            names = sorted({name_of(n) for n in walk(self.app) if role(n) == "push button"
                            and name_of(n).startswith("Удалить")})
            self.fault("Мимо VPN: no remove button named for vk.com (remove buttons: %s)" % names)

    def support(self):
        if self.page_tab("Поддержка"):
            self.faults += audit(self.app, "Поддержка", "Поддержка")

    def sign_in(self):
        # From the keyboard: Return on the side column's sign-in row.
        row = find(self.app, "Войти", ("page tab",))
        if row is None:
            self.fault("no sign-in row")
            return
        grab_focus(row)
        settle(0.5)
        key("Return")
        settle()
        self.faults += audit(self.app, "Вход", "Вход")
        # The page's first control (its back pill) has the focus, not the side column.
        now = focused(self.app)
        if now is None or role(now) == "page tab":
            self.fault("Вход: the sign-in page opens with the focus on %s" % describe(now))
        email = self.control("Почта", ("text", "entry"))
        password = self.control("Пароль", ("text", "entry", "password text"))
        if email is None or password is None:
            return
        for field, text in ((email, EMAIL), (password, PASSWORD)):
            grab_focus(field)
            settle(0.3)
            try:
                field.queryEditableText().setTextContents(text)
            except Exception as error:
                self.fault("Вход: could not type into %s: %s" % (describe(field), error))
                return
        grab_focus(password)
        settle(0.3)
        key("Return")
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and find(self.app, EMAIL, ("page tab",)) is None:
            settle(0.5)
        if find(self.app, EMAIL, ("page tab",)) is None:
            self.fault("Вход: the sign-in from the keyboard did not end on a signed-in window")
            return
        settle()
        # Back on the row that opened the page, now named by the account.
        now = focused(self.app)
        if now is None or name_of(now) != EMAIL:
            self.fault("Вход: after the sign-in from the keyboard the focus is on %s, not on the account row"
                       % describe(now))

    def profile(self):
        # Signed in, the account's tab is named by its e-mail.
        if not self.page_tab(EMAIL):
            return
        self.faults += audit(self.app, "Профиль", "Профиль")
        devices = self.control("Устройства", prefix=True)
        if devices is None:
            return
        press(devices)
        settle(2)
        self.faults += audit(self.app, "Устройства", "Устройства")
        unlink = next((n for n in walk(self.app) if role(n) == "push button" and showing(n)
                       and name_of(n).startswith("Отвязать")), None)
        # A device's own unlink acts at once: only its name is checked.
        if unlink is None:
            self.fault("Устройства: no unlink button")
        elif name_of(unlink) == "Отвязать":
            self.fault("Устройства: the unlink button does not say which device it unlinks")
        if find(self.app, "Отвязать все", ("push button",)) is not None:
            self.open_dialog("Устройства", "Отвязать все")
        back = self.control("Назад")
        if back is not None:
            press(back)
            settle()

    def run(self):
        for step in (self.home, self.plans, self.settings, self.split_tunnel, self.support, self.sign_in,
                     self.profile, self.home):
            try:
                step()
            except Exception as error:
                self.fault("%s: %s" % (step.__name__, error))
        return self.faults


def main():
    limit = float(sys.argv[1]) if len(sys.argv) > 1 else 120.0
    deadline = time.monotonic() + limit
    if shutil.which("xdotool") is None:
        say("xdotool is not installed")
        return 77
    if not registry_answers(say):
        return 77
    app = None
    while time.monotonic() < deadline:
        app = find_app()
        if app is not None and find(app, "Главная", ("page tab",)) is not None:
            break
        time.sleep(0.5)
    if app is None:
        say("no Tarnwick application on the bus")
        return 1
    # The keyboard's window: the one a user would have clicked into.
    subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Tarnwick$", "windowfocus", "--sync"],
                   check=False, timeout=20)
    settle()
    faults = Walk(app).run()
    for line in faults:
        say("fault: " + line)
    say("%d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
