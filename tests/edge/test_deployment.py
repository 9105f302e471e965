"""The two deployment files say the same as the worker: the Cloudflare one (examples/edge/wrangler.toml) deploys the
worker the build makes, with its WebAssembly, and sets every setting the worker reads; the workerd one sets no
setting the worker does not read. Both run the worker at one compatibility date."""

import re
import tomllib

from edgehost import EXAMPLE, ROOT, WORKER_BUILD

WRANGLER = ROOT / "examples" / "edge" / "wrangler.toml"


def worker_settings():
    return set(re.findall(r"\benv\.([A-Z_]+)\b", (ROOT / "serve" / "edge" / "worker.js").read_text()))


def test_wrangler_deploys_the_built_worker_with_every_setting(workerd):
    config = tomllib.loads(WRANGLER.read_text())
    main = (WRANGLER.parent / config["main"]).resolve()
    assert main == (WORKER_BUILD / "worker.js").resolve() and main.exists()
    assert (main.parent / "stamping.wasm").exists()
    assert any(rule["type"] == "CompiledWasm" and "**/*.wasm" in rule["globs"] for rule in config["rules"])
    assert set(config["vars"]) == worker_settings()


def test_the_workerd_example_sets_only_what_the_worker_reads():
    text = EXAMPLE.read_text()
    bindings = set(re.findall(r'\(name = "([A-Z_]+)", text = ', text))
    assert "ORIGIN_URL" in bindings and bindings <= worker_settings()
    date = re.search(r'compatibilityDate = "([^"]+)"', text).group(1)
    assert tomllib.loads(WRANGLER.read_text())["compatibility_date"] == date
