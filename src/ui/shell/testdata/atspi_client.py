#!/usr/bin/env python3
"""A client of the accessibility bus for the window tests: finds Bexlune's
objects from its application object as a screen reader does, and checks
what they say and what their actions do.

    atspi_client.py SCENARIO [ARGUMENT...]

Prints one line per check ("ok: ..."); at the first check that fails it
prints "fail: ..." and exits with status 1. Waits are for events of the bus,
each with a guard that fails the check when nothing comes.
"""

import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

GUARD_MS = 20000
# libatspi names some calls deprecated that its replacements still lack here.
warnings.simplefilter("ignore", DeprecationWarning)


def ok(what):
    print("ok:", what, flush=True)


def fail(what):
    print("fail:", what, flush=True)
    sys.exit(1)


def wait_for(check, events, what, start=None, soft=False):
    """Runs the main loop until check(event) gives a value, looking first
    with no event and again after each of the events; `start` runs once
    the events are listened to. Fails when the guard runs out first."""
    listener = None
    if start is None:
        got = check(None)
        if got:
            return got
    loop = GLib.MainLoop()
    found = [None]

    def look(event):
        if found[0]:
            return
        value = check(event)
        if value:
            found[0] = value
            loop.quit()

    listener = Atspi.EventListener.new(look)
    for e in events:
        listener.register(e)
    if start is not None:
        start()
    # What changed before the events were listened to has sent its events
    # already: look again now.
    look(None)
    if not found[0]:
        guard = GLib.timeout_add(GUARD_MS, loop.quit)
        loop.run()
        if found[0]:
            GLib.source_remove(guard)
    for e in events:
        listener.deregister(e)
    if not found[0] and not soft:
        fail(what)
    return found[0]


def children(obj):
    try:
        return [obj.get_child_at_index(i) for i in range(obj.get_child_count())]
    except GLib.Error:
        return []


def walk(obj):
    stack = [obj]
    while stack:
        o = stack.pop()
        if o is None:
            continue
        yield o
        stack.extend(reversed(children(o)))


def role(obj):
    return obj.get_role_name()


def has(obj, state):
    return obj.get_state_set().contains(state)


def find(root, name, role_name=None):
    for o in walk(root):
        try:
            if o.get_name() == name and (role_name is None or role(o) == role_name):
                return o
        except GLib.Error:
            pass
    return None


def application():
    desktop = Atspi.get_desktop(0)

    def look(_e):
        for a in children(desktop):
            if a is not None and a.get_name() == "Bexlune":
                # Read what the program serves now, not a copy kept from events.
                a.set_cache_mask(Atspi.Cache.NONE)
                return a
        return None

    return wait_for(look, ["object:children-changed"], "no application named Bexlune on the bus")


def window(app, title):
    """The window named `title`; "!NAME": a window named otherwise."""
    other = title.startswith("!")

    def look(_e):
        for w in children(app):
            if w is None:
                continue
            name = w.get_name()
            if (name != title[1:] and name != "") if other else name == title:
                return w
        return None

    return wait_for(look, ["object:children-changed", "window:create"], "no window named " + title)


def text_of(obj):
    return Atspi.Text.get_text(obj, 0, -1)


def press_key(keysym):
    Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)


def point_at(win):
    e = win.get_extents(Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(e.x + e.width // 2, e.y + 4, "abs")


def picker(args):
    url = args[0]
    app = application()
    ok("the application is Bexlune")
    win = window(app, "Connections")
    ok("the picker is found by name: " + role(win))
    if role(win) != "frame":
        fail("the picker is a " + role(win))

    # The window may be listed before its first frame with the page is.
    label = wait_for(lambda _e: find(win, "Paste a connection URL", "label"), ["object:children-changed"],
                     "no label Paste a connection URL")
    field = find(win, "Paste URL")
    if field is None or role(field) != "text":
        fail("the URL field is not a text field: " + (role(field) if field else "none"))
    # The field follows its label.
    up = label.get_parent()
    if field not in list(walk(up.get_parent())):
        fail("the URL field is not beside its label")
    if not has(field, Atspi.StateType.EDITABLE):
        fail("the URL field is not editable")
    ok("the URL field is a text field under the label Paste a connection URL")

    go = find(win, "Continue", "push button")
    if go is None:
        fail("no push button Continue")
    if has(go, Atspi.StateType.ENABLED) or has(go, Atspi.StateType.SENSITIVE):
        fail("Continue with an empty URL is not reported disabled")
    ok("Continue, with nothing pasted, reports itself disabled")

    # Tab moves the focus; each move arrives as a focus event of the
    # element that reports itself focused.
    wait_for(lambda _e: has(field, Atspi.StateType.FOCUSED), ["object:state-changed:focused"],
             "the URL field does not have the focus at the start")
    point_at(win)
    seen = []
    last = field
    for _ in range(3):
        def moved(e):
            if e is not None and e.detail1 == 1 and e.source != last:
                return e.source
            return None

        got = wait_for(moved, ["object:state-changed:focused"], "no focus event after Tab",
                       start=lambda: press_key(0xFF09))  # Tab
        if not has(got, Atspi.StateType.FOCUSED):
            fail(got.get_name() + " has the focus event but does not report itself focused")
        seen.append(role(got) + " " + got.get_name())
        last = got
    ok("focus events follow Tab: " + " > ".join(seen))

    # Text put in through the bus reads back byte for byte (into the field
    # while another element has the focus: the field being edited is still
    # the window library's, which keeps characters of the Basic Multilingual
    # Plane only).
    for words in ["Дом у моря", "🙂 café 🚀", "Дом 🙂"]:
        Atspi.EditableText.set_text_contents(field, words)
        back = text_of(field)
        if back != words:
            fail("the URL field reads back %r after %r" % (back, words))
    Atspi.EditableText.insert_text(field, 0, "«", len("«"))
    if text_of(field) != "«Дом 🙂":
        fail("inserted text reads back %r" % text_of(field))
    Atspi.EditableText.delete_text(field, 0, 1)
    if text_of(field) != "Дом 🙂":
        fail("deleted text reads back %r" % text_of(field))
    ok("the URL field reads back what was typed, in Cyrillic and with emoji")

    Atspi.EditableText.set_text_contents(field, url)
    if text_of(field) != url:
        fail("the URL field reads back %r" % text_of(field))
    wait_for(lambda _e: has(go, Atspi.StateType.ENABLED), ["object:state-changed:enabled"],
             "Continue does not become enabled with a URL")

    # The field takes the focus back when asked.
    def back(e):
        return e is not None and e.detail1 == 1 and e.source == field

    wait_for(back, ["object:state-changed:focused"], "the URL field did not take the focus back",
             start=lambda: Atspi.Component.grab_focus(field) or fail("the URL field refused the focus"))
    if not has(field, Atspi.StateType.FOCUSED) or has(last, Atspi.StateType.FOCUSED):
        fail("the focus did not move back to the URL field")
    ok("the URL field takes the focus back when asked")

    if Atspi.Action.get_n_actions(go) < 1 or Atspi.Action.get_action_name(go, 0) != "click":
        fail("Continue has no click action")
    if not Atspi.Action.do_action(go, 0):
        fail("Continue refused its action")

    # Continue fills the connection's form from the URL; its Connect
    # button connects.
    def form(_e):
        return find(win, "Connect", "push button")

    if not wait_for(form, ["object:children-changed"], "", soft=True):
        fail("Continue did not open the connection's form: " + " | ".join(
            "%s %s %s" % (role(o), o.get_name(), text_of(o) if role(o) == "text" else "")
            for o in walk(win) if role(o) in ("push button", "text", "status bar")))
    connect = form(None)
    ok("Continue's action fills the form from the URL")

    # The form's labels and their fields name each other.
    def related(obj, kind):
        for r in obj.get_relation_set():
            if r.get_relation_type() == kind and r.get_n_targets() > 0:
                return r.get_target(0)
        return None

    for text, field_role in (("Name", "text"), ("Environment", "radio button")):
        lab = find(win, text, "label")
        to = related(lab, Atspi.RelationType.LABEL_FOR) if lab else None
        if to is None or role(to) != field_role:
            fail("the label %s names no %s" % (text, field_role))
        if related(to, Atspi.RelationType.LABELLED_BY) != lab:
            fail("the %s %r is not labelled by %s" % (field_role, to.get_name(), text))
        ok("the label %s and the %s %r name each other" % (text, field_role, to.get_name()))

    # A radio group is one Tab stop: its chosen button.
    group = next((o for o in walk(win) if role(o) != "label" and o.get_name() == "Environment"
                  and any(role(k) == "radio button" for k in children(o))), None)
    if group is None:
        fail("no group Environment of radio buttons")
    radios = [k for k in children(group) if role(k) == "radio button"]
    stops = [k.get_name() for k in radios if has(k, Atspi.StateType.FOCUSABLE)]
    chosen = [k.get_name() for k in radios if has(k, Atspi.StateType.CHECKED)]
    if len(radios) < 2 or stops != chosen or len(stops) != 1:
        fail("the radio group's Tab stops are %s, its chosen %s" % (stops, chosen))
    ok("the radio group Environment is one Tab stop, its chosen %s" % stops[0])
    if not Atspi.Action.do_action(connect, 0):
        fail("Connect refused its action")

    def connected(_e):
        for w in children(app):
            if w is not None and w.get_name() not in ("Connections", ""):
                return w
        return None

    main = wait_for(connected, ["object:children-changed", "window:create"], "Continue did not connect")
    ok("Continue and Connect are push buttons whose actions connect: " + main.get_name())


def labels(args):
    """Every label listed in the file (one a line) is the name of an object
    reachable from the application object."""
    want = [line for line in open(args[0], encoding="utf-8").read().split("\n") if line]
    app = application()
    names = set()
    for o in walk(app):
        try:
            names.add(o.get_name())
        except GLib.Error:
            pass
    missing = [w for w in want if w not in names]
    if missing:
        fail("not reachable by label: " + " | ".join(missing[:20]))
    ok("all %d labelled views are reachable from the application object" % len(want))


def alert(args):
    title, buttons = args[0], args[1:]
    app = application()

    def look(_e):
        for o in walk(app):
            if o.get_name() == title:
                return o
        return None

    dialog = wait_for(look, ["object:children-changed"], "no dialog " + title)
    if role(dialog) != "alert":
        fail("the dialog is a " + role(dialog))
    if not has(dialog, Atspi.StateType.MODAL):
        fail("the dialog is not modal")
    for b in buttons:
        if find(dialog, b, "push button") is None:
            fail("the dialog has no push button " + b)
    ok("the dialog is an alert with the buttons " + ", ".join(buttons))


def announce(args):
    """Types into the focused text field of the window and waits for the
    announcement."""
    title, typed, want = args[0], args[1], args[2]
    app = application()
    win = window(app, title)
    heard = []

    def focused_field(_e):
        for o in walk(win):
            if role(o) == "text" and has(o, Atspi.StateType.FOCUSED):
                return o
        return None

    field = wait_for(focused_field, ["object:state-changed:focused"], "no focused text field")

    def announced(e):
        if e is not None and e.type.startswith("object:announcement"):
            heard.append(e.any_data)
        return want in heard

    wait_for(announced, ["object:announcement"], "no announcement %r (heard %r)" % (want, heard),
             start=lambda: Atspi.EditableText.insert_text(field, len(text_of(field)), typed, len(typed)))
    ok("%r arrives as an announcement" % want)


def tree(args):
    """The window's tree as a screen reader walks it. Arguments after the
    title, each checked:
        table:NAME:ROWS:COLUMNS:HEADER  a table with the Table interface,
            its whole size (ROWS "+": some rows), and the cell of row 0, column 1 under the
            header HEADER
        tree:NAME:ITEMS  a focusable tree of ITEMS named items, whose
            current item is told as it takes the focus
        editor:NAME  an editable text with the EditableText interface
    and, always: no focusable object without a name."""
    title, checks = args[0], args[1:]
    app = application()
    win = window(app, title)

    def nameless():
        out = []
        for o in walk(win):
            try:
                if has(o, Atspi.StateType.FOCUSABLE) and not o.get_name():
                    out.append(role(o))
            except GLib.Error:
                pass
        return out

    missing = nameless()
    if missing:
        fail("focusable objects without a name: " + ", ".join(missing))
    ok("every focusable object of %s has a name" % win.get_name())
    for check in checks:
        kind, rest = check.split(":", 1)
        if kind == "table":
            name, rows, cols, header = rest.split(":", 3)
            t = wait_for(lambda _e: next((o for o in walk(win) if role(o) == "table" and o.get_name() == name
                                          and "Table" in o.get_interfaces()), None),
                         ["object:children-changed"], "no table %s with the Table interface" % name)
            got = (Atspi.Table.get_n_rows(t), Atspi.Table.get_n_columns(t))
            if rows == "+":  # at least one row, as many as there are
                rows = str(max(1, got[0]))
            if got != (int(rows), int(cols)):
                fail("the table %s counts %d rows and %d columns, not %s and %s" % ((name,) + got + (rows, cols)))
            c = Atspi.Table.get_accessible_at(t, 0, 1)
            if c is None or role(c) != "table cell" or "TableCell" not in c.get_interfaces():
                fail("the table %s has no cell at row 0, column 1" % name)
            ok_, r, k = Atspi.TableCell.get_position(c)
            heads = [h.get_name() for h in Atspi.TableCell.get_column_header_cells(c)]
            if (r, k) != (0, 1) or heads != [header]:
                fail("the cell %r is at %d, %d under %r" % (c.get_name(), r, k, heads))
            if Atspi.TableCell.get_table(c) != t:
                fail("the cell does not name its table")
            ok("the table %s: %s rows, %s columns; the cell at row 0, column 1 reads %r under %r"
               % (name, rows, cols, c.get_name(), header))
        elif kind == "tree":
            name, count = rest.split(":", 1)

            def filled(_e):
                # The window reads its schema after it opens: the tree and
                # its items arrive once the schema has been read.
                t = find(win, name, "tree")
                if t is None or not has(t, Atspi.StateType.FOCUSABLE):
                    return None
                items = [o for o in walk(t) if role(o) == "tree item"]
                return t if len(items) == int(count) and all(o.get_name() for o in items) else None

            wait_for(filled, ["object:children-changed", "object:state-changed", "object:property-change"],
                     "", soft=True)
            t = find(win, name, "tree")
            if t is None or not has(t, Atspi.StateType.FOCUSABLE):
                fail("no focusable tree " + name)
            items = [o for o in walk(t) if role(o) == "tree item"]
            if len(items) != int(count) or not all(o.get_name() for o in items):
                fail("the tree %s holds %d items (%s)" % (name, len(items), ", ".join(o.get_name() for o in items)))

            # From the filter field above it, as Tab arrives.
            field = find(win, "Filter tables", "text")
            if field is None:
                fail("no text Filter tables above the tree")
            if not has(field, Atspi.StateType.FOCUSED):
                wait_for(lambda e: e is not None and e.detail1 == 1 and e.source == field,
                         ["object:state-changed:focused"], "the filter field did not take the focus",
                         start=lambda: Atspi.Component.grab_focus(field))

            def current(e):
                if e is not None and e.type.startswith("object:active-descendant-changed") and e.source == t:
                    return e.any_data
                return None

            item = wait_for(current, ["object:active-descendant-changed"],
                            "the tree %s does not tell its current item as it takes the focus" % name,
                            start=lambda: Atspi.Component.grab_focus(t) or fail("the tree refused the focus"))
            if role(item) != "tree item" or not has(t, Atspi.StateType.FOCUSED):
                fail("the tree's current item is a %s" % role(item))
            ok("the tree %s takes the focus with its %d items; its current item is %r"
               % (name, len(items), item.get_name()))
        elif kind == "editor":
            e = find(win, rest, "text")
            if e is None or not has(e, Atspi.StateType.EDITABLE) or has(e, Atspi.StateType.READ_ONLY):
                fail("no editable text " + rest)
            if "EditableText" not in e.get_interfaces():
                fail("the text %s has no EditableText" % rest)
            before = text_of(e)
            Atspi.EditableText.insert_text(e, 0, "-- ", 3)
            if text_of(e) != "-- " + before:
                fail("the editor reads back %r after an insert" % text_of(e))
            Atspi.EditableText.delete_text(e, 0, 3)
            if text_of(e) != before:
                fail("the editor reads back %r after a delete" % text_of(e))
            # The world's scripts, read back exactly, whole and by ranges of
            # characters (code points), then taken out again.
            world = ("\U0001F600\U0001F44D\U0001F3FD \u4e2d\u6587\u6f22\u5b57 "
                     "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22 e\u0301a\u0308 "
                     "\u05e9\u05dc\u05d5\u05dd \u0645\u0631\u062d\u0628\u0627\n")
            Atspi.EditableText.insert_text(e, 0, world, len(world))
            whole = world + before
            if text_of(e).encode() != whole.encode():
                fail("the editor reads back %r after the world's scripts" % text_of(e))
            if Atspi.Text.get_character_count(e) != len(whole):
                fail("the editor counts %d characters, not %d" % (Atspi.Text.get_character_count(e), len(whole)))
            for a, z in ((0, 1), (1, 3), (3, 9), (9, 20), (len(world) - 7, len(world) + 6), (len(whole) - 2, -1)):
                got = Atspi.Text.get_text(e, a, z)
                if got.encode() != whole[a:z if z >= 0 else len(whole)].encode():
                    fail("characters %d to %d read %r" % (a, z, got))
            Atspi.EditableText.delete_text(e, 0, len(world))
            if text_of(e) != before:
                fail("the editor reads back %r after the scripts went" % text_of(e))
            ok("the %s is editable text that takes edits from the bus" % rest)
        else:
            fail("no such check " + kind)


if __name__ == "__main__":
    Atspi.init()
    scenarios = {"picker": picker, "labels": labels, "alert": alert, "announce": announce, "tree": tree}
    scenarios[sys.argv[1]](sys.argv[2:])
