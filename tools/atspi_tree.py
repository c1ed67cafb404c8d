"""What the screen-reader scripts share: the Tarnwick application on the
desktop's accessibility bus, a walk over its tree, and a named
button found and its press action. Imported by
tools/atspi_walk.py, tools/atspi_dial.py and tools/atspi_read.py once each
has made sure pyatspi is there."""
import pyatspi


def children(node):
    """The children of `node`; those gone while they are asked for are passed over."""
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield child


def walk(node, depth=0):
    """Every node below `node` (itself first), depth first."""
    if node is None or depth > 60:
        return
    yield node
    for child in children(node):
        yield from walk(child, depth + 1)


def registry_answers(say):
    """True when the bus's accessibility registry answers; else says why and
    gives False (the caller then ends with 77, the skip code)."""
    try:
        pyatspi.Registry.getDesktop(0)
    except Exception as error:
        say("the accessibility registry does not answer: %s" % error)
        return False
    return True


def find_app():
    """The Tarnwick application on the bus, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name.lower().startswith("tarnwick"):
            return app
    return None


def button_named(node, name):
    """The first push button below `node` whose spoken name is `name`, or None."""
    for child in walk(node):
        try:
            if child.name == name and child.getRoleName() == "push button":
                return child
        except Exception:
            continue
    return None


def press_action(node):
    """(the node's action interface, the index of its press action or None, every action's name)."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    index = next((i for i, n in enumerate(names) if n.lower() in ("press", "click", "activate")), None)
    return action, index, names
