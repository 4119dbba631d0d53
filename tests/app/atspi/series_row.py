#!/usr/bin/python3
# Drives the running application through AT-SPI, as a screen reader would: the welcome
# panel's OK installs the samples, a record row opens the sample CT study, and the Stack
# button of its series row, found by its name, opens the stack viewer.
import sys
import time

import pyatspi

STACK_BUTTON = "Open AXIAL HEAD 3MM in the stack viewer"


def wait_for(what, find, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        found = find()
        if found is not None:
            return found
        time.sleep(0.3)
    print("not found:", what, file=sys.stderr)
    app = application()
    if app is not None:
        print("buttons on screen:", shown_buttons(app), file=sys.stderr)
    sys.exit(1)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name and "lumora" in app.name.lower():
            return app
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def button(app, accept):
    def visit(node, depth):
        if node is None or depth > 60:
            return None
        try:
            if node.getRoleName() == "push button" and accept(node.name or "") and showing(node):
                return node
            children = list(node)
        except Exception:
            return None
        for child in children:
            hit = visit(child, depth + 1)
            if hit is not None:
                return hit
        return None
    return visit(app, 0)


def shown_buttons(app):
    names = []
    def visit(node, depth):
        if node is None or depth > 60:
            return
        try:
            if node.getRoleName() == "push button" and showing(node):
                names.append(node.name)
            children = list(node)
        except Exception:
            return
        for child in children:
            visit(child, depth + 1)
    visit(app, 0)
    return names


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "activate"):
            action.doAction(i)
            return
    action.doAction(0)


app = wait_for("the application", application)
press(wait_for("the welcome panel's OK", lambda: button(app, lambda n: n.startswith("OK"))))
record = wait_for("the sample CT's record row", lambda: button(app, lambda n: "HEAD" in n and "SAMPLE" in n))
press(record)
stack = wait_for("the series row's Stack button", lambda: button(app, lambda n: n == STACK_BUTTON))
press(stack)
wait_for("the stack viewer", lambda: button(app, lambda n: n == "Next slice"))
print("pressed:", STACK_BUTTON)
