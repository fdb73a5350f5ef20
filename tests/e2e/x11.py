"""The few X11 requests that xdotool and xprop do not make well: reading UTF-8 and atom
properties, asking a window to close the way a window manager does (WM_DELETE_WINDOW), and asking
a window manager to change a window's state or place as a pager does (EWMH root messages)."""

import ctypes
import ctypes.util

_lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

_Atom = ctypes.c_ulong
_Window = ctypes.c_ulong

_lib.XOpenDisplay.restype = ctypes.c_void_p
_lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_lib.XInternAtom.restype = _Atom
_lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_lib.XGetAtomName.restype = ctypes.c_void_p
_lib.XGetAtomName.argtypes = [ctypes.c_void_p, _Atom]
_lib.XFree.argtypes = [ctypes.c_void_p]
_lib.XFlush.argtypes = [ctypes.c_void_p]
_lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_lib.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, _Window, _Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, _Atom,
    ctypes.POINTER(_Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
_lib.XChangeProperty.argtypes = [ctypes.c_void_p, _Window, _Atom, _Atom, ctypes.c_int, ctypes.c_int,
                                 ctypes.c_void_p, ctypes.c_int]
_lib.XSendEvent.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_lib.XDefaultRootWindow.restype = _Window
_lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]

# Xlib's error handler ends the process on a BadWindow; keep going and let the caller see None.
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
_lib.XSetErrorHandler(_ERROR_HANDLER)

_CLIENT_MESSAGE = 33
_ANY_PROPERTY_TYPE = 0
_XA_ATOM = 4
_PROP_MODE_REPLACE = 0
_SUBSTRUCTURE_NOTIFY = 1 << 19
_SUBSTRUCTURE_REDIRECT = 1 << 20
_SOURCE_PAGER = 2  # EWMH source indication: a pager, which window managers obey without question


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", _Window), ("message_type", _Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Connection:
    def __init__(self, display: str):
        self._dpy = _lib.XOpenDisplay(display.encode())
        if not self._dpy:
            raise RuntimeError(f"cannot open display {display}")

    def close(self):
        if self._dpy:
            _lib.XCloseDisplay(self._dpy)
            self._dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def atom(self, name: str) -> int:
        return _lib.XInternAtom(self._dpy, name.encode(), 0)

    def atom_name(self, atom: int) -> str:
        p = _lib.XGetAtomName(self._dpy, atom)
        name = ctypes.string_at(p).decode()
        _lib.XFree(p)
        return name

    def property(self, window: int, name: str, length: int = 1 << 16):
        """bytes for 8-bit properties, a list of ints for 32-bit ones, None when absent; at most
        `length` 32-bit units of it."""
        actual_type, actual_format = _Atom(), ctypes.c_int()
        nitems, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = _lib.XGetWindowProperty(
            self._dpy, window, self.atom(name), 0, length, 0, _ANY_PROPERTY_TYPE,
            ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(nitems),
            ctypes.byref(after), ctypes.byref(data))
        if status != 0 or actual_type.value == 0:
            return None
        try:
            if actual_format.value == 8:
                return ctypes.string_at(data, nitems.value)
            if actual_format.value == 32:  # Xlib hands 32-bit items over as longs
                return list((ctypes.c_long * nitems.value).from_address(data.value))
            return None
        finally:
            if data:
                _lib.XFree(data)

    def utf8_name(self, window: int):
        raw = self.property(window, "_NET_WM_NAME")
        return raw.decode("utf-8") if raw is not None else None

    def atom_list(self, window: int, name: str):
        items = self.property(window, name) or []
        return [self.atom_name(a) for a in items]

    def set_atom_list(self, window: int, name: str, atoms):
        """Replaces a property of type ATOM, as a window manager sets _NET_WM_STATE."""
        values = (ctypes.c_long * len(atoms))(*[self.atom(a) for a in atoms])
        _lib.XChangeProperty(self._dpy, window, self.atom(name), _XA_ATOM, 32, _PROP_MODE_REPLACE,
                             values, len(atoms))
        _lib.XSync(self._dpy, 0)

    def request_close(self, window: int):
        """What a window manager sends when the user closes the window."""
        ev = _Event()
        ev.client.type = _CLIENT_MESSAGE
        ev.client.window = window
        ev.client.message_type = self.atom("WM_PROTOCOLS")
        ev.client.format = 32
        ev.client.data[0] = self.atom("WM_DELETE_WINDOW")
        ev.client.data[1] = 0  # CurrentTime
        _lib.XSendEvent(self._dpy, window, 0, 0, ctypes.byref(ev))
        _lib.XSync(self._dpy, 0)

    def root(self) -> int:
        return _lib.XDefaultRootWindow(self._dpy)

    def _root_message(self, window: int, message: str, *data):
        ev = _Event()
        ev.client.type = _CLIENT_MESSAGE
        ev.client.window = window
        ev.client.message_type = self.atom(message)
        ev.client.format = 32
        for i, value in enumerate(data):
            ev.client.data[i] = value
        _lib.XSendEvent(self._dpy, self.root(), 0, _SUBSTRUCTURE_NOTIFY | _SUBSTRUCTURE_REDIRECT,
                        ctypes.byref(ev))
        _lib.XSync(self._dpy, 0)

    def request_wm_state(self, window: int, add: bool, atoms):
        """Asks the window manager to add or remove up to two _NET_WM_STATE atoms."""
        names = list(atoms) + [None] * (2 - len(atoms))
        self._root_message(window, "_NET_WM_STATE", 1 if add else 0,
                           *[self.atom(a) if a else 0 for a in names[:2]], _SOURCE_PAGER)

    def request_move_resize(self, window: int, x: int, y: int, width: int, height: int):
        """Asks the window manager to put the window's frame at (x, y) and give its client area
        this size (north-west gravity)."""
        flags = 1 | (0xF << 8) | (_SOURCE_PAGER << 12)
        self._root_message(window, "_NET_MOVERESIZE_WINDOW", flags, x, y, width, height)

    def frame_extents(self, window: int):
        """(left, right, top, bottom) of the frame the window manager drew, zeros without one."""
        extents = self.property(window, "_NET_FRAME_EXTENTS")
        return tuple(extents) if extents and len(extents) == 4 else (0, 0, 0, 0)

    def window_manager_name(self):
        """The name the running EWMH window manager gives itself, None when none runs."""
        check = self.property(self.root(), "_NET_SUPPORTING_WM_CHECK")
        if not check:
            return None
        child = self.property(check[0], "_NET_SUPPORTING_WM_CHECK")
        if not child or child[0] != check[0]:
            return None
        return self.utf8_name(check[0]) or ""
