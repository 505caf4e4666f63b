#!/usr/bin/env python3
"""The real window, driven through WebKitWebDriver on a virtual display.

usage: window_e2e.py APP SITE_MANIFEST APP_ID WIDTH HEIGHT

SITE_MANIFEST is the list of embedded files with their SHA-256 that the build writes.

Opens the home page from the executable's assets, checks that the real viewer plays there,
browser storage on the app's scheme, the asset responses, the bridge's refusals and the store
commands over a prepared store folder, then starts the app a second time to see that storage
persisted and that a sample page and a kept measurement on "/open/" play too. Then measures
from the panel (an unreachable address, one served over HTTP on loopback, a clone of a corpus
bundle), and after a restart reopens, lists and removes what it kept.
"""

import json
import os
import signal
import socket
import subprocess
import sys
import time

from harness import HOME, Harness, check, corpus_bundle, ffprobe, free_port, verdict

APP, MANIFEST, APP_ID = sys.argv[1:4]
WINDOW = [int(sys.argv[4]), int(sys.argv[5])]
with open(MANIFEST, encoding="utf-8") as manifest_file:
    EMBEDDED = json.load(manifest_file)
CORPUS_FD = os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "assets", "corpus", "fd"
)
with open(os.path.join(CORPUS_FD, "measurement.json"), encoding="utf-8") as corpus_file:
    REAL_COMMITS = len(json.load(corpus_file)["commits"])


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def prepare_store(data):
    store = os.path.join(data, APP_ID, "measurements")
    kept = {
        "sharkdp_fd": {"at": 9, "commits": 3, "repo": "sharkdp/fd"},
        "older": {"at": 5, "commits": 1, "repo": "older"},
    }
    for key, meta in kept.items():
        write(os.path.join(store, key, "meta.json"), json.dumps(meta))
        write(os.path.join(store, key, "measurement.json"), json.dumps({"repo": meta["repo"]}))
        write(os.path.join(store, key, "measurement.html"), "<html></html>")
        write(os.path.join(store, key, "code", "0.json"), '{"unit": 0}')
    write(os.path.join(store, "broken", "meta.json"), "{")
    # A real one, so that "/open/" has a document to draw.
    with open(os.path.join(CORPUS_FD, "measurement.json"), encoding="utf-8") as f:
        document = f.read()
    meta = {"at": 1, "commits": len(json.loads(document)["commits"]), "repo": "sharkdp/fd"}
    write(os.path.join(store, "corpus_fd", "meta.json"), json.dumps(meta))
    write(os.path.join(store, "corpus_fd", "measurement.json"), document)
    write(os.path.join(store, "corpus_fd", "measurement.html"), "<html></html>")
    return store


def served_samples():
    """A request and the SHA-256 of the embedded file it must serve, for a few kinds of file."""
    samples = [("/", "index.html"), ("/assets/tessaly.js", "assets/tessaly.js")]
    pages = sorted(p for p in EMBEDDED if p.startswith("r/") and p.endswith("/index.html"))
    if pages:
        samples.append(("/" + pages[0][: -len("/index.html")], pages[0]))
    for prefix in ("code/", "fonts/"):
        found = sorted(p for p in EMBEDDED if p.startswith(prefix))
        if found:
            samples.append(("/" + found[0], found[0]))
    return [(request, EMBEDDED[path]) for request, path in samples]


# Uncaught errors, refused promises and policy violations from here on, kept in the page.
WATCH_ERRORS = """
    if (!window.tsyErrors) {
      window.tsyErrors = [];
      const keep = (text) => window.tsyErrors.push(text);
      window.addEventListener('error', (e) => keep(`${e.message} at ${e.filename}:${e.lineno}`));
      window.addEventListener('unhandledrejection', (e) => keep(`rejected: ${e.reason}`));
      document.addEventListener('securitypolicyviolation',
                                (e) => keep(`${e.violatedDirective} refused ${e.blockedURI}`));
    }
    return null;
"""

POSITION = """
    const match = /^commit (\\d+) of (\\d+)$/.exec(document.getElementById('tl')?.textContent ?? '');
    return match ? [Number(match[1]), Number(match[2])] : null;
"""


def plays(driver, name, commits=None):
    """The viewer started on WebGL2 and its playback moves on, with no error in the page; its
    commit count is the page's own document's unless given."""
    driver.run(WATCH_ERRORS)
    if commits is None:
        commits = driver.run(
            "return JSON.parse(document.getElementById('doc').textContent)" ".commits.length"
        )
    check(
        f"{name}: the scene draws with WebGL2",
        driver.run("return document.getElementById('cv')?.getContext('webgl2') != null") is True,
    )
    # The intro opens once per reader; playback waits behind it.
    driver.run(
        "const intro = document.getElementById('intro');"
        "if (intro?.open) document.getElementById('intro-go').click(); return null;"
    )
    first = driver.run(POSITION)
    now = first
    deadline = time.time() + 40
    while time.time() < deadline and first and now and now[0] < first[0] + 2:
        time.sleep(0.25)
        now = driver.run(POSITION)
    check(
        f"{name}: playback moves on by commits",
        bool(first and now and now[0] >= first[0] + 2 and now[1] == commits),
        [first, now],
    )
    errors = driver.run("return window.tsyErrors")
    check(f"{name}: no errors in the page", errors == [], errors)


def opens_a_kept_measurement(driver):
    """The document of open_measurement, taken in like a dropped file, is drawn on "/open/"."""
    taken = driver.run_async(
        """
        const text = await window.__TESSALY__.invoke('open_measurement', { key: 'corpus_fd' });
        const files = new DataTransfer();
        files.items.add(new File([text], 'measurement.json', { type: 'application/json' }));
        window.dispatchEvent(new DragEvent('drop', { dataTransfer: files, cancelable: true }));
        return text.length;
    """
    )
    check("a kept document is taken in", taken.get("ok") is True, taken)
    deadline = time.time() + 20
    while time.time() < deadline and not driver.url_now().startswith(HOME + "open/"):
        time.sleep(0.1)
    driver.wait_loaded()
    check(
        "the taken document opens on /open/", driver.url_now() == HOME + "open/", driver.url_now()
    )
    plays(driver, "/open/", REAL_COMMITS)


def first_session(driver, store, home):
    driver.wait_loaded()
    plays(driver, "the home page")
    check("opens on the home page", driver.url_now() == HOME, driver.url_now())
    check(
        "the bridge object is present",
        driver.run(
            "return typeof window.__TESSALY__.invoke === 'function' && "
            "typeof window.__TESSALY__.Channel === 'function'"
        )
        is True,
    )
    size = driver.run("return [window.innerWidth, window.innerHeight]")
    check("the window opens at its configured size", size == WINDOW, size)
    check("the origin is secure", driver.run("return window.isSecureContext") is True)

    stored = driver.run_async(
        """
        localStorage.setItem('tsy-e2e', 'kept');
        sessionStorage.setItem('tsy-e2e', 'tab');
        const db = await new Promise((resolve, reject) => {
          const open = indexedDB.open('tsy-e2e', 1);
          open.onupgradeneeded = () => open.result.createObjectStore('docs');
          open.onsuccess = () => resolve(open.result);
          open.onerror = () => reject(open.error);
        });
        await new Promise((resolve, reject) => {
          const tx = db.transaction('docs', 'readwrite');
          tx.objectStore('docs').put({ text: 'held' }, 'tab');
          tx.oncomplete = resolve;
          tx.onerror = () => reject(tx.error);
        });
        const back = await new Promise((resolve, reject) => {
          const get = db.transaction('docs').objectStore('docs').get('tab');
          get.onsuccess = () => resolve(get.result);
          get.onerror = () => reject(get.error);
        });
        db.close();
        return [localStorage.getItem('tsy-e2e'), sessionStorage.getItem('tsy-e2e'), back.text];
    """
    )
    check(
        "localStorage, sessionStorage and IndexedDB work",
        stored == {"ok": True, "value": ["kept", "tab", "held"]},
        stored,
    )

    fetched = driver.run_async(
        """
        const answer = async (path) => {
          const r = await fetch(path);
          return [r.status, r.headers.get('content-type'),
                  r.headers.get('content-security-policy') !== null];
        };
        return [await answer('/r/no-such-page/'), await answer('/assets/tessaly.js'),
                await answer('/assets/no-such-file.js')];
    """
    )
    check(
        "pages, scripts and missing files answer as a server would",
        fetched
        == {
            "ok": True,
            "value": [
                [200, "text/html; charset=utf-8", True],
                [200, "text/javascript; charset=utf-8", True],
                [404, "text/plain; charset=utf-8", True],
            ],
        },
        fetched,
    )

    served = served_samples()
    digests = driver.run_async(
        """
        const hex = (buffer) => [...new Uint8Array(buffer)]
          .map((b) => b.toString(16).padStart(2, '0')).join('');
        const out = [];
        for (const path of arguments[0]) {
          const r = await fetch(path);
          out.push(hex(await crypto.subtle.digest('SHA-256', await r.arrayBuffer())));
        }
        return out;
    """,
        [request for request, _ in served],
    )
    check(
        "served files are byte for byte the built site's",
        digests == {"ok": True, "value": [digest for _, digest in served]},
        digests,
    )

    blocked = driver.run_async(
        """
        const violation = new Promise((resolve) =>
          document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective),
                                    { once: true }));
        const inline = document.createElement('script');
        inline.textContent = 'window.tsyInline = true;';
        document.head.append(inline);
        return [await violation, window.tsyInline === undefined];
    """
    )
    check(
        "the page's content security policy blocks inline scripts",
        blocked == {"ok": True, "value": ["script-src-elem", True]},
        blocked,
    )

    refused = driver.invoke("open_link", {"url": "file:///etc/passwd"})
    check(
        "open_link refuses a file address",
        refused == {"ok": False, "value": "Only links to the web open from here."},
        refused,
    )
    check(
        "an unknown command is refused",
        driver.invoke("format_disk", {})
        == {"ok": False, "value": "There is no command format_disk in this app."},
    )
    check(
        "open_measurement without its key is refused",
        driver.invoke("open_measurement", {})
        == {"ok": False, "value": "The command open_measurement needs key as text."},
    )
    halved = driver.run_async(
        """
        const late = new Promise((resolve) => setTimeout(() => resolve('no answer'), 5000));
        const call = window.__TESSALY__.invoke('open_measurement', { key: 'fd\\ud800' });
        return await Promise.race([call.then(() => 'resolved', (message) => message), late]);
    """
    )
    check(
        "a call carrying half a surrogate pair is still answered",
        halved == {"ok": True, "value": "There is no such measurement."},
        halved,
    )
    # No key in a test build: the check ends in Failed at once, saying why.
    for _ in range(50):
        update = driver.invoke("update_state")
        if update.get("value", {}).get("failed"):
            break
        time.sleep(0.1)
    check(
        "update_state answers the version and that this build has no key to update with",
        update["ok"]
        and update["value"].get("no_key") is True
        and set(update["value"]) == {"current", "failed", "no_key"},
        update,
    )

    relayed = driver.run_async(
        """
        const host = window[Symbol.for('tessaly.host')];
        const channel = new window.__TESSALY__.Channel();
        const id = JSON.parse(JSON.stringify(channel)).$channel;
        const seen = [];
        host.deliver(id, 'one');
        host.deliver(id, 'two');
        channel.onmessage = (message) => seen.push(message);
        host.deliver(id, 'three');
        return seen;
    """
    )
    check(
        "a channel hands over every message in order, also those sent before its handler",
        relayed == {"ok": True, "value": ["one", "two", "three"]},
        relayed,
    )

    listed = driver.invoke("measurements")
    check(
        "measurements lists the kept entries newest first",
        listed
        == {
            "ok": True,
            "value": [
                {"at": 9, "commits": 3, "repo": "sharkdp/fd", "key": "sharkdp_fd", "open": False},
                {"at": 5, "commits": 1, "repo": "older", "key": "older", "open": False},
                {
                    "at": 1,
                    "commits": REAL_COMMITS,
                    "repo": "sharkdp/fd",
                    "key": "corpus_fd",
                    "open": False,
                },
            ],
        },
        listed,
    )
    opened = driver.invoke("open_measurement", {"key": "sharkdp_fd"})
    check(
        "open_measurement answers the document text",
        opened == {"ok": True, "value": '{"repo": "sharkdp/fd"}'},
        opened,
    )
    check(
        "code_file serves the opened measurement's history",
        driver.invoke("code_file", {"unit": 0}) == {"ok": True, "value": '{"unit": 0}'},
    )
    check(
        "last_measurement names it",
        driver.invoke("last_measurement") == {"ok": True, "value": "sharkdp_fd"},
    )
    with open(os.path.join(store, "last"), encoding="utf-8") as f:
        check("the file last holds its key", f.read() == "sharkdp_fd")

    driver.run(
        """
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(['recorded'], { type: 'text/plain' }));
        a.download = 'tessaly-e2e.txt';
        document.body.append(a);
        a.click();
        return null;
    """
    )
    time.sleep(1)
    saved = [
        os.path.join(home, "Downloads", "tessaly-e2e.txt"),
        os.path.join(home, "tessaly-e2e.txt"),
    ]
    check(
        "a download waits for the user's choice of place",
        not any(os.path.exists(path) for path in saved)
        and driver.invoke("last_measurement") == {"ok": True, "value": "sharkdp_fd"},
    )

    driver.run("window.location.href = 'https://example.com/';")
    time.sleep(0.5)
    check(
        "navigation away from the app is blocked",
        driver.url_now().startswith(HOME),
        driver.url_now(),
    )


def app_pids(driver_pid):
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(fields[1]) == driver_pid and name == "tessaly-app":
            pids.append(int(entry))
    return pids


def close_window(driver, driver_pid):
    """Closes the window as the user would; the app's processes as they were before."""
    apps = app_pids(driver_pid)
    try:
        driver.request("DELETE", f"/session/{driver.session}/window", timeout=20)
    except (OSError, AssertionError):
        pass  # a driver waiting on a hung app; the checks after it say what went wrong
    deadline = time.time() + 15
    while time.time() < deadline and any(
        os.path.exists(f"/proc/{pid}/stat") and not is_zombie(pid) for pid in apps
    ):
        time.sleep(0.1)
    return apps


def ended(pids):
    return bool(pids) and all(
        not os.path.exists(f"/proc/{pid}/stat") or is_zombie(pid) for pid in pids
    )


def closing_with_a_dialog_open(driver, driver_pid):
    """The window closes while save_measurement waits on its dialog; the app must still end."""
    driver.wait_loaded()
    check("reopening for the save test", driver.invoke("open_measurement", {"key": "older"})["ok"])
    driver.run("window.__TESSALY__.invoke('save_measurement'); return null;")
    time.sleep(1)
    apps = close_window(driver, driver_pid)
    check("closing the window with a save dialog open ends the app", ended(apps), apps)


def engines_writing_into(store):
    """Processes whose command line names a place in the store: the engine and its helpers."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and not is_zombie(int(entry)):
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if store.encode() in f.read():
                        found.append(int(entry))
            except OSError:
                continue
    return found


FAILED_LOG_LINE = """
    const items = document.querySelectorAll('#measure-log li.bad');
    return items.length ? items[items.length - 1].textContent : null;
"""


def measurement_under_way(driver, store, address):
    """Presses Measure and waits for its engine to work in a scratch folder: the engines."""
    driver.press_measure(address)
    deadline = time.time() + 20
    while time.time() < deadline and not (scratch_folders(store) and engines_writing_into(store)):
        time.sleep(0.1)
    running = engines_writing_into(store)
    check("a measurement is under way in a scratch folder", scratch_folders(store) and running)
    return running


def scratch_folders(store):
    return [n for n in os.listdir(store) if n.startswith(".measuring-")]


def cancelling_while_measuring(driver, store, address):
    """Cancel, while the engine waits for ever: the engine ends, its scratch folder goes, the
    panel says so and can measure again."""
    running = measurement_under_way(driver, store, address)
    shown = driver.run("return !document.getElementById('measure-cancel').hidden;")
    check("Cancel shows while measuring", shown is True, shown)
    driver.run("document.getElementById('measure-cancel').click(); return null;")
    said = driver.wait_for(FAILED_LOG_LINE, timeout=20)
    check(
        "Cancel stops the measurement", said == "Measuring was cancelled; nothing was kept.", said
    )
    check("and the engine", ended(running), engines_writing_into(store))
    check("and removes the scratch folder", not scratch_folders(store), scratch_folders(store))
    unlocked = driver.run(
        "return [document.getElementById('measure-go').disabled,"
        " document.getElementById('measure-cancel').hidden];"
    )
    check("and the form can measure again", unlocked == [False, True], unlocked)


def closing_while_measuring(driver, driver_pid, store):
    """The window closes while the engine waits on a server that never answers: the app ends,
    the engine with it, and its scratch folder goes."""
    driver.wait_loaded()
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        address = f"http://127.0.0.1:{silent.getsockname()[1]}/slow.git"
        cancelling_while_measuring(driver, store, address)
        # A kept measurement of that address: measuring it again goes on from its state.
        kept = seed_kept(store, "slow", address)
        running = measurement_under_way(driver, store, address)
        apps = close_window(driver, driver_pid)
    check("closing the window while measuring ends the app", ended(apps), apps)
    check("and the engine", ended(running), engines_writing_into(store))
    check("and removes the scratch folder", not scratch_folders(store), scratch_folders(store))
    check(
        "and the measurement it was bringing up to date is left whole",
        read_tree(os.path.join(store, "slow")) == kept,
        sorted(read_tree(os.path.join(store, "slow"))),
    )


def seed_kept(store, key, source):
    """A kept folder of `source` with a state to go on from; returns its files' contents."""
    files = {
        "meta.json": json.dumps({"at": 5, "commits": 1, "repo": "slow", "source": source}),
        "measurement.json": json.dumps({"repo": "slow"}),
        "measurement.html": "<html></html>",
        os.path.join("code", "0.json"): "{}",
        "resume-state.json.gz": "kept",
    }
    for name, text in files.items():
        write(os.path.join(store, key, name), text)
    return read_tree(os.path.join(store, key))


def read_tree(folder):
    found = {}
    for base, _dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def second_session(driver):
    driver.wait_loaded()
    kept = driver.run_async(
        "return [localStorage.getItem('tsy-e2e'), "
        "(await indexedDB.databases()).map((d) => d.name)];"
    )
    check(
        "storage persists to the next start",
        kept == {"ok": True, "value": ["kept", ["tsy-e2e"]]},
        kept,
    )
    check(
        "the last measurement is remembered across starts",
        driver.invoke("last_measurement") == {"ok": True, "value": "sharkdp_fd"},
    )
    # The page reopened it at its first load in this tab; its document is no measurement.
    said = driver.wait_for(LAST_LOG_LINE, timeout=10)
    check(
        "the first page of a tab reopens the last measurement and says why it cannot show it",
        said == ["This measurement is in a shape this page cannot read.", "bad"],
        said,
    )
    check(
        "code_file serves the measurement reopened in this run",
        driver.invoke("code_file", {"unit": 0}) == {"ok": True, "value": '{"unit": 0}'},
    )
    sample = sorted(p for p in EMBEDDED if p.startswith("r/") and p.endswith("/index.html"))[0]
    driver.go(HOME + sample[: -len("index.html")])
    driver.wait_loaded()
    plays(driver, "/" + sample[: -len("index.html")])
    opens_a_kept_measurement(driver)


def web_processes(app_pid):
    """The web processes started by the app (directly or below a helper)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                with open(f"/proc/{entry}/comm") as f:
                    children.setdefault(parent, []).append((int(entry), f.read().strip()))
            except OSError:
                continue
    found, todo = [], [app_pid]
    while todo:
        for pid, name in children.get(todo.pop(), []):
            todo.append(pid)
            if name.startswith("WebKitWebProces") and not is_zombie(pid):
                found.append(pid)
    return found


def frames_during(driver, command, args):
    """Animation frames the page drew while the command ran, and the command's answer."""
    return driver.run_async(
        """
        let frames = 0, counting = true;
        const tick = () => { frames += 1; if (counting) requestAnimationFrame(tick); };
        requestAnimationFrame(tick);
        const answer = await window.__TESSALY__.invoke(arguments[0], arguments[1]).then(
            (value) => ({ok: true, length: String(value).length}), (error) => ({ok: false, error}));
        counting = false;
        return {frames, answer};
    """,
        command,
        args,
    )


def hostile_pages(driver, store):
    """Calls from where only the app's page may call, large kept documents, a crashing page."""
    driver.wait_loaded()
    posted = driver.run_async(
        """
        const frame = document.createElement('iframe');
        document.body.append(frame);
        const handler = frame.contentWindow.webkit?.messageHandlers?.tessaly;
        const call = (id) => JSON.stringify({id, command: 'remove_measurement', args: {key: 'older'}});
        handler?.postMessage(call('frame:1'));
        window.webkit.messageHandlers.tessaly.postMessage(call('page:1'));
        await new Promise((resolve) => setTimeout(resolve, 500));
        return Boolean(handler);
    """
    )
    listed = driver.invoke("measurements")
    check(
        "a frame inside the page, or a call past the bridge, removes nothing",
        posted == {"ok": True, "value": True}
        and listed["ok"]
        and "older" in [entry["key"] for entry in listed["value"]],
        (posted, listed),
    )

    repaired = driver.invoke("last_measurement", {"\ud800": 1})
    check(
        "a call whose argument key holds half a surrogate pair is still answered",
        repaired["ok"],
        repaired,
    )

    # Larger than any document the app opens: refused without being read.
    write(os.path.join(store, "huge", "meta.json"), '{"at":3,"commits":1,"repo":"huge"}')
    with open(os.path.join(store, "huge", "measurement.json"), "wb") as f:
        f.truncate(2 << 30)
    huge = frames_during(driver, "open_measurement", {"key": "huge"})
    check(
        "a kept document above the limit is refused at once with a sentence",
        huge["ok"]
        and not huge["value"]["answer"]["ok"]
        and "larger than" in huge["value"]["answer"]["error"],
        huge,
    )
    padding = "x" * (40 << 20)
    write(os.path.join(store, "large", "meta.json"), '{"at":4,"commits":1,"repo":"large"}')
    write(os.path.join(store, "large", "measurement.json"), '{"pad":"' + padding + '"}')
    large = frames_during(driver, "open_measurement", {"key": "large"})
    check(
        "the window keeps drawing while a large kept document is read",
        large["ok"] and large["value"]["answer"]["ok"] and large["value"]["frames"] >= 2,
        large,
    )

    # The large document was opened last; the next tab need not read it again.
    os.remove(os.path.join(store, "last"))


def a_crashing_page(env):
    """The web process killed twice in a row: the window shows why instead of staying blank.

    Run without the driver, which ends its session when the page crashes."""
    app = subprocess.Popen(
        [APP],
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )
    try:
        for attempt in range(2):
            deadline = time.time() + 30
            while time.time() < deadline and not web_processes(app.pid):
                time.sleep(0.2)
            time.sleep(1)  # let the page start drawing
            for pid in web_processes(app.pid):
                os.kill(pid, signal.SIGKILL)
            deadline = time.time() + 10
            while time.time() < deadline and web_processes(app.pid):
                time.sleep(0.1)
        deadline = time.time() + 30
        while time.time() < deadline and not web_processes(app.pid):
            time.sleep(0.2)
        showing = bool(web_processes(app.pid))
    finally:
        os.killpg(app.pid, signal.SIGTERM)
        try:
            _, errors = app.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(app.pid, signal.SIGKILL)
            _, errors = app.communicate()
    check(
        "a page that crashes twice is replaced by a page that says so",
        showing and "crashed twice in a row" in errors,
        errors[-500:],
    )


LAST_LOG_LINE = """
    const items = document.querySelectorAll('#measure-log li');
    const last = items[items.length - 1];
    return last ? [last.textContent, last.className] : null;
"""

# Every value the progress bar takes while shown, and the frames the page draws meanwhile, kept in
# the tab across the move to "/open/".
WATCH_PROGRESS = """
    sessionStorage.setItem('tsy-e2e-progress', '[]');
    const bar = document.querySelector('#measure-progress progress');
    const box = document.getElementById('measure-progress');
    let frames = 0;
    const tick = () => {
      sessionStorage.setItem('tsy-e2e-frames', String(++frames));
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    setInterval(() => {
      const seen = JSON.parse(sessionStorage.getItem('tsy-e2e-progress'));
      if (!box.hidden && seen[seen.length - 1] !== bar.value) {
        seen.push(bar.value);
        sessionStorage.setItem('tsy-e2e-progress', JSON.stringify(seen));
      }
    }, 10);
    return null;
"""

# Pins files until one offers "View code", opens it and returns the code panel's text.
READS_CODE = """
    const scene = window.tessaly.scene;
    if (scene.playing()) scene.toggle();
    scene.setK(scene.N);
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let unit = 0; unit < window.tessaly.units.length; unit++) {
      scene.pin(unit);
      await frame();
      const button = document.querySelector('#held [data-act="code"]');
      if (!button || document.getElementById('held').hidden) continue;
      button.click();
      for (let i = 0; i < 100; i++) {
        const panel = document.getElementById('code-panel');
        const body = panel.querySelector('.cp-body');
        if (!panel.hidden && body && body.textContent.trim()) return body.textContent.length;
        await new Promise((r) => setTimeout(r, 50));
      }
      return 0;
    }
    return -1;
"""


def make_repositories(temp):
    """A clone of a corpus bundle to measure as a folder, and one served over HTTP on loopback."""
    repos = os.path.join(temp, "repos")
    served = os.path.join(temp, "served")
    os.makedirs(repos)
    os.makedirs(served)
    folder = os.path.join(repos, "fd")
    source = corpus_bundle("fd")
    if source:
        subprocess.run(["git", "clone", "-q", source, folder], check=True)
    else:
        print("note: no corpus at hand; measuring a small repository made here instead")
        subprocess.run(["git", "init", "-q", folder], check=True)
        for n in range(12):
            write(
                os.path.join(folder, "src", f"f{n % 3}.py"),
                "".join(
                    f"def f{i}(x):\n    if x > {i}:\n        return x\n    return {i}\n"
                    for i in range(n + 2)
                ),
            )
            subprocess.run(["git", "-C", folder, "add", "-A"], check=True)
            subprocess.run(
                [
                    "git",
                    "-C",
                    folder,
                    "-c",
                    "user.name=A",
                    "-c",
                    "user.email=a@b.c",
                    "commit",
                    "-qm",
                    f"change {n}",
                ],
                check=True,
            )
    bare = os.path.join(served, "same-file.git")
    subprocess.run(
        ["git", "clone", "-q", "--bare", corpus_bundle("same-file") or folder, bare], check=True
    )
    subprocess.run(["git", "-C", bare, "update-server-info"], check=True)
    return folder, served


def serve_over_http(harness, served):
    port = free_port()
    harness.spawn(
        [
            sys.executable,
            "-m",
            "http.server",
            "--bind",
            "127.0.0.1",
            "--directory",
            served,
            str(port),
        ]
    )
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return f"http://127.0.0.1:{port}/same-file.git"
        except OSError:
            time.sleep(0.05)
    raise AssertionError("the loopback server did not start")


def measuring_session(driver, folder, address):
    """Measures from the panel: an unreachable address, one served on loopback, then a folder."""
    check(
        "a new tab reopens the measurement opened last",
        driver.wait_for_url(HOME + "open/"),
        driver.url_now(),
    )
    check(
        "the measure form shows inside the app and the site's instructions do not",
        driver.run(
            "return [document.getElementById('measure').hidden, "
            "document.getElementById('mine').hidden]"
        )
        == [False, True],
    )
    unreachable = f"http://127.0.0.1:{free_port()}/nothing.git"
    driver.press_measure(unreachable)
    said = driver.wait_for(
        LAST_LOG_LINE.replace("last ?", "last?.className === 'bad' ?"), timeout=60
    )
    check(
        "an unreachable address shows its sentence",
        said
        == [
            "This computer could not reach that address. Check the address and the connection.",
            "bad",
        ],
        said,
    )
    check(
        "the form is unlocked after a failure",
        driver.run("return document.getElementById('measure-go').disabled") is False,
    )

    driver.press_measure(address)
    check(
        "an address served on loopback measures and opens",
        driver.first_frame_on_open() is not None,
        driver.url_now(),
    )

    driver.run("document.getElementById('measure-folder').click(); return null;")
    chosen = driver.wait_for(
        f"return document.getElementById('measure-target').value === {json.dumps(folder)} || null",
        timeout=10,
    )
    check("Choose a folder puts the chosen folder into the field", chosen is True)
    driver.run(WATCH_PROGRESS)
    pressed = driver.press_measure()
    first_frame = driver.first_frame_on_open()
    check("a folder measures and lands on /open/", first_frame is not None, driver.url_now())
    if first_frame:
        print(
            f"figure: Measure pressed to the first frame of /open/: {first_frame - pressed} ms "
            f"({os.path.basename(folder)})"
        )
    seen = json.loads(driver.run("return sessionStorage.getItem('tsy-e2e-progress')") or "[]")
    # The bar shows each step's share, and a fast machine runs a step of the sample between two
    # progress lines, so only its showing is certain; the handler's steps have their own tests.
    check("the progress bar shows while measuring", len(seen) >= 1, seen)
    frames = int(driver.run("return sessionStorage.getItem('tsy-e2e-frames')") or 0)
    check(
        "the page keeps drawing while the engine runs",
        first_frame and frames >= (first_frame - pressed) / 1000 * 2,
        frames,
    )
    listed = driver.invoke("measurements")
    entries = {entry["key"]: entry for entry in listed.get("value") or []}
    check(
        "the measurement is kept and marked open",
        entries.get("fd", {}).get("open") is True and len(entries) >= 2,
        listed,
    )
    plays(driver, "a measured folder on /open/", entries.get("fd", {}).get("commits"))
    read = driver.run_async(READS_CODE)
    check(
        "the code panel reads the kept code histories through code_file",
        read.get("ok") and read.get("value", 0) > 0,
        read,
    )
    measuring_again(driver, entries.get("fd", {}))


# The page's position and whether it plays, once a new "/open/" page stands.
AT_THE_END = """
    const scrub = document.getElementById('scrub');
    return [Number(scrub.value) === Number(scrub.max), window.tessaly.scene.playing()];
"""


def measuring_again(driver, before):
    """ "Measure again" on the kept card goes on from the kept state, updates the same entry and
    opens at the end."""
    driver.go(HOME)
    driver.wait_loaded()
    again = driver.wait_for(
        "return document.querySelector('#kept-list .card .kept-again') ? true : null", timeout=10
    )
    check("a kept folder offers Measure again", again is True)
    driver.run(
        """
        window.tsyBeforeMeasuring = true;
        const card = [...document.querySelectorAll('#kept-list .card')]
          .find((c) => c.querySelector('a').title === 'fd');
        card.querySelector('.kept-again').click();
        return null;
    """
    )
    check("Measure again opens the measurement again", driver.first_frame_on_open() is not None)
    entries = {e["key"]: e for e in driver.invoke("measurements").get("value") or []}
    after = entries.get("fd", {})
    check(
        "the same kept entry is updated in place",
        after.get("source") == before.get("source")
        and after.get("at", 0) > before.get("at", 0)
        and sum(1 for e in entries.values() if e.get("source") == before.get("source")) == 1,
        [before, after],
    )
    check("and it opens at the end, paused", driver.run(AT_THE_END) == [True, False])


def kept_after_restart(driver):
    """The kept list after a restart, the reopening once per tab, and Remove."""
    check(
        "the last measurement reopens at the tab's first page",
        driver.wait_for_url(HOME + "open/"),
        driver.url_now(),
    )
    cards = driver.wait_for(
        """
        const cards = [...document.querySelectorAll('#kept-list .card')];
        return cards.length ? cards.map((c) => [c.querySelector('a').title, c.className]) : null;
    """,
        timeout=10,
    )
    check(
        "the kept list shows the measurements, the open one marked",
        cards and ["fd", "card on"] in cards,
        cards,
    )
    driver.go(HOME)
    driver.wait_loaded()
    time.sleep(1.5)
    check("it reopens only once per tab", driver.url_now() == HOME, driver.url_now())

    driver.run("document.querySelector('#kept-list a[title=\"fd\"]').click(); return null;")
    check(
        "a kept card reopens its measurement", driver.wait_for_url(HOME + "open/"), driver.url_now()
    )
    driver.wait_for("return document.querySelector('#kept-list .card.on .kept-drop')")
    armed = driver.run(
        """
        const button = document.querySelector('#kept-list .card.on .kept-drop');
        button.click();
        return [button.textContent, button.classList.contains('armed')];
    """
    )
    check("Remove asks once more", armed == ["Remove?", True], armed)
    driver.run("document.querySelector('#kept-list .card.on .kept-drop').click(); return null;")
    check("removing the open measurement goes home", driver.wait_for_url(HOME), driver.url_now())
    keys = [entry["key"] for entry in driver.invoke("measurements").get("value") or []]
    check("Remove takes it away", "fd" not in keys and keys, keys)


def probe_video(path):
    stream, info = ffprobe(path, "stream=codec_name,width,height:packet=pts_time")
    times = [float(p["pts_time"]) for p in info.get("packets", []) if "pts_time" in p]
    return stream, times


def recording_in_the_window(driver, target):
    """Two seconds recorded in the real window land where the save dialog's double puts them."""
    driver.wait_loaded()
    sample = sorted(p for p in EMBEDDED if p.startswith("r/") and p.endswith("/index.html"))[0]
    driver.go(HOME + sample[: -len("index.html")])
    driver.wait_loaded()
    driver.wait_for("return window.tessaly ? true : null")
    title = driver.run("return document.getElementById('rec').title")
    size = driver.run("const cv = document.getElementById('cv'); return [cv.width, cv.height];")
    driver.run("document.getElementById('rec').click(); return null;")
    time.sleep(2)
    driver.run("document.getElementById('rec').click(); return null;")
    status = (
        driver.wait_for(
            """
        const text = document.getElementById('statusline').textContent;
        return text.startsWith('Saved') ? text : null;
    """,
            timeout=60,
        )
        or ""
    )
    stream, times = probe_video(target) if os.path.exists(target) else ({}, [])
    scale = min(1, 1440 / max(size))
    expected = [round(size[0] * scale) & ~1, round(size[1] * scale) & ~1]
    seconds = max(times) - min(times) if times else 0
    check("recording offers a .webm file", ".webm file" in (title or ""), title)
    check(
        "two seconds recorded in the window are saved where the dialog said",
        status.startswith("Saved recorded.webm · video/webm")
        and stream.get("codec_name") == "vp8"
        and [stream.get("width"), stream.get("height")] == expected
        and 1.0 < seconds < 3.5,
        (status, stream, expected, seconds),
    )
    if times and seconds > 0:
        print(
            f"info recording at {expected[0]}x{expected[1]}: "
            f"{(len(times) - 1) / seconds:.1f} frames per second"
        )


def png_size(path):
    """The width and height of a PNG file, or None when it is no PNG."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return [int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")]


def exports_in_the_window(driver, picture, table):
    """The scene as a PNG and the Compare table as CSV, through the save dialog's double; a kept
    measurement read for comparison stays out of the last one."""
    driver.go(HOME + "r/fd/")
    driver.wait_loaded()
    driver.wait_for("return window.tessaly ? true : null")
    size = driver.run("const cv = document.getElementById('cv'); return [cv.width, cv.height];")
    driver.run("document.getElementById('snap').click(); return null;")
    said = driver.wait_for(
        """
        const text = document.getElementById('statusline').textContent;
        return text.startsWith('Saved to') || text === 'Not saved.' ? text : null;
    """,
        timeout=30,
    )
    check(
        "the Picture button saves the stage at its size where the dialog said",
        said == f"Saved to {picture}." and os.path.exists(picture) and png_size(picture) == size,
        (said, size, os.path.exists(picture) and png_size(picture)),
    )
    driver.run(
        """
        document.querySelector('[data-tab="t-compare"]').click();
        const save = [...document.querySelectorAll('#compare .exports button')]
            .find((b) => b.textContent === 'Save CSV');
        save.click();
        return null;
    """
    )
    said = driver.wait_for(
        "const t = document.querySelector('#compare .exports .export-said').textContent;"
        " return t || null;",
        timeout=30,
    )
    lines = []
    if os.path.exists(table):
        with open(table, encoding="utf-8", newline="") as f:
            lines = f.read().split("\r\n")
    check(
        "Save CSV writes the Compare table where the dialog said",
        said == f"Saved to {table}."
        and lines[:1] == ["Channel,fd,fcoreutils,human controls"]
        and len(lines) == 16,  # header, 14 rows and the empty end
        (said, lines[:2]),
    )
    keys = [entry["key"] for entry in driver.invoke("measurements").get("value") or []]
    if keys:
        before = driver.invoke("last_measurement").get("value")
        read = driver.invoke("read_measurement", {"key": keys[-1]})
        after = driver.invoke("last_measurement").get("value")
        check(
            "a kept measurement read for comparison does not become the last one",
            read.get("ok") and before == after,
            (read.get("ok"), before, after),
        )
        chosen = driver.run_async(
            """
            const key = arguments[0];
            const until = async (find) => {
                for (;;) {
                    const found = find();
                    if (found) return found;
                    await new Promise((r) => setTimeout(r, 50));
                }
            };
            const select = document.getElementById('compare-with');
            select.dispatchEvent(new FocusEvent('focus'));
            const option = await until(() => select.querySelector(`option[value="kept:${key}"]`));
            select.value = option.value;
            select.dispatchEvent(new Event('change'));
            const heads = await until(() => {
                const th = [...document.querySelectorAll('#compare table.judged th')];
                return th.length ? th : null;
            });
            return heads.map((th) => th.textContent);
        """,
            keys[-1],
            timeout=30,
        ).get("value")
        check(
            "Compare with a kept measurement sets its judged rows beside the open one's",
            isinstance(chosen, list)
            and len(chosen) == 3
            and chosen[0] == "Judged row"
            and chosen[1] != chosen[2],
            chosen,
        )


def main():
    with Harness(APP) as harness:
        env = harness.env
        # Saves of these kinds are answered without a dialog: the recording's, the picture's and
        # the table's.
        recorded = os.path.join(harness.temp, "recorded.webm")
        picture = os.path.join(harness.temp, "scene.png")
        table = os.path.join(harness.temp, "compare.csv")
        env["TESSALY_TEST_SAVE_AS"] = ":".join([recorded, picture, table])
        store = prepare_store(env["XDG_DATA_HOME"])
        folder, served = make_repositories(harness.temp)
        # The folder chooser answers the clone to measure.
        env["TESSALY_TEST_PICK_FOLDER"] = folder
        driver = harness.start()
        address = serve_over_http(harness, served)
        sessions = [
            lambda: first_session(driver, store, env["HOME"]),
            lambda: second_session(driver),
            lambda: measuring_session(driver, folder, address),
            lambda: kept_after_restart(driver),
            lambda: closing_while_measuring(driver, harness.driver_process.pid, store),
            lambda: hostile_pages(driver, store),
            lambda: recording_in_the_window(driver, recorded),
            lambda: exports_in_the_window(driver, picture, table),
            lambda: closing_with_a_dialog_open(driver, harness.driver_process.pid),
        ]
        for session in sessions:
            driver.start()
            try:
                session()
            finally:
                driver.stop()
        a_crashing_page(env)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
