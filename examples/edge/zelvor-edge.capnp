# workerd serving the signed installer with an install tag per download, stamped by the edge worker:
#     GET /ZelvorInstaller.exe?tag=<URL-encoded text>
# Fill in __BUILD__ (the folder of the built worker: worker.js and stamping.wasm, from serve/edge/build.sh or the host
# build), __PORT__ (where workerd listens), __ORIGIN__ (host:port of the origin that serves the signed stub as a plain
# static file) and __STUB_PATH__ (the stub's path there, e.g. /releases/ZelvorInstaller.exe), then:
#     workerd serve --import-path / /path/to/this/file
# (__BUILD__ is an absolute path, and workerd finds an embedded file's absolute path only under an import path.)
# The server listens on the loopback address only; give it a public address where it should serve the world.
using Workerd = import "/workerd/workerd.capnp";

const config :Workerd.Config = (
  services = [
    (name = "zelvor-edge", worker = .edgeWorker),
    # The origin, reached over plain HTTP; the worker asks it for nothing but the stub.
    (name = "origin", external = (address = "__ORIGIN__", http = ())),
  ],
  sockets = [
    (name = "http", address = "127.0.0.1:__PORT__", http = (), service = "zelvor-edge"),
  ],
);

const edgeWorker :Workerd.Worker = (
  modules = [
    (name = "worker.js", esModule = embed "__BUILD__/worker.js"),
    (name = "stamping.wasm", wasm = embed "__BUILD__/stamping.wasm"),
  ],
  compatibilityDate = "2025-06-01",
  # Every fetch of the worker goes to the origin, whatever host its URL names.
  globalOutbound = "origin",
  bindings = [
    (name = "ORIGIN_URL", text = "http://__ORIGIN____STUB_PATH__"),
    # The path served, and the file name in Content-Disposition (the stub's own when left out).
    (name = "DOWNLOAD_PATH", text = "/ZelvorInstaller.exe"),
    (name = "FILENAME", text = "ZelvorInstaller.exe"),
    # 0: printable ASCII only. A Windows code page (1252, 932, ...) lets through what that page holds.
    (name = "CODE_PAGE", text = "0"),
    # Without a tag: "serve" the stub as signed, or "refuse" with 400.
    (name = "EMPTY_TAG", text = "serve"),
    # Each tag has its own ETag; a cache keeps one copy per query string.
    (name = "CACHE_CONTROL", text = "public, max-age=3600"),
  ],
);
