// The edge worker: serves one signed stub from an origin with an install tag per download, stamped by the stamping
// library built as WebAssembly (stamping.wasm, beside this file). GET and HEAD /<name>?tag=<URL-encoded text>, answered
// as the nginx tag module answers them: the same refusals, headers, ETag, conditions and single ranges.
//
// The origin is asked for the stub at a URL that holds no tag, so that every tag shares one cached copy: its first
// 64 KiB and its certificate table once per version (kept here), and for each response the unchanged bytes between
// them, which are piped from the origin's response into the client's natively. A response is one version or a failed
// download: every range asked of the origin names the version (If-Match, If-Range), and the last bytes of a response
// go only after the origin still has that version, confirmed by its content: the certificate table's bytes, which a
// new signed build cannot share, since the origin's validators (a size and a time in seconds) can stay the same over a
// rename. Every read of the origin is bounded: a body that runs past the length asked for fails the response.
//
// Many requests share this module and its WebAssembly instance, and every `await` lets others run. So nothing of a
// request is left in the instance's memory or in a module-level variable across an `await`: a request writes its
// inputs into the instance, calls it and copies its results out in one synchronous step. The only state shared
// between requests is the version last read (`known`, an object nobody changes once it is published) and the read
// under way (`reading`); a request takes the version it serves once and keeps it in its own variables.
//
// Settings (the worker's environment, text): ORIGIN_URL the stub at the origin (http(s)://host/path, no query);
// DOWNLOAD_PATH the path served (default "/" and the stub's file name); CODE_PAGE (default 0: printable ASCII);
// EMPTY_TAG serve|refuse (default serve); CACHE_CONTROL (default none); FILENAME for Content-Disposition (default the
// stub's file name); ORIGIN_CACHE_TTL seconds a Cloudflare cache keeps the stub (default 3600; other hosts ignore it).
import stampingModule from "./stamping.wasm";

const wasm = new WebAssembly.Instance(stampingModule, {}).exports;

// The library's limits and statuses (stamping/Stamping.h, pe/StampPlan.h).
const HEAD_SIZE = 65536;
const ZELVOR_OK = 0;
const ZELVOR_TAG_UNKNOWN_CODE_PAGE = 40;
const QUERY_CAPACITY = wasm.zelvor_edge_query_capacity();
// The bytes of a response held back until the origin still has the version they came from.
const HOLD = 64;
// How often a request reads the stub's version again when the origin changes it under the request.
const VERSION_ATTEMPTS = 3;

const buffers = {
    head: wasm.zelvor_edge_head(),
    table: wasm.zelvor_edge_table(),
    query: wasm.zelvor_edge_query(),
    stampedHead: wasm.zelvor_edge_stamped_head(),
    text: wasm.zelvor_edge_text(),
    results: wasm.zelvor_edge_results(),
};

// The module's memory never grows (its buffers are static), so these views stay valid.
const memory = new Uint8Array(wasm.memory.buffer);
const results = new Float64Array(wasm.memory.buffer, buffers.results, 8 + 3 * 10);
// What the results of each call are (EdgeStamping.c's EDGE_* indices).
const FOUND = { tableOffset: 0, tableSize: 1, checksum: 3, directorySize: 4 };
const TAKEN = { textLength: 0, faultPosition: 1, faultCharacter: 2, faultKind: 3 };
const FAULT_IN_ESCAPE = 2;
const FAULT_IN_CHARACTER = 3;
const PLANNED = { outputSize: 0, headLength: 1, pieceCount: 2, pieces: 8 };

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function statusText(status) {
    const at = wasm.zelvor_edge_status_text(status);
    let end = at;
    while (memory[end] !== 0) {
        end++;
    }
    return decoder.decode(memory.subarray(at, end));
}

// ---- Settings ----------------------------------------------------------------------------------------------------

class ConfigurationError extends Error {}

const settingsOfEnv = new WeakMap();

function settingsOf(env) {
    let settings = settingsOfEnv.get(env);
    if (settings === undefined) {
        settings = readSettings(env);
        settingsOfEnv.set(env, settings);
    }
    return settings;
}

function readSettings(env) {
    let origin;
    try {
        origin = new URL(env.ORIGIN_URL ?? "");
    } catch {
        throw new ConfigurationError(`ORIGIN_URL "${env.ORIGIN_URL ?? ""}" is no URL`);
    }
    if (!/^https?:$/.test(origin.protocol) || origin.search !== "" || origin.hash !== "") {
        throw new ConfigurationError(`ORIGIN_URL "${env.ORIGIN_URL}" must be an http(s) URL without a query`);
    }
    const stubName = decodeURIComponent(origin.pathname.slice(origin.pathname.lastIndexOf("/") + 1));
    const codePage = Number(env.CODE_PAGE ?? "0");
    if (!Number.isInteger(codePage) || codePage < 0 || !wasm.zelvor_edge_code_page_known(codePage)) {
        throw new ConfigurationError(`CODE_PAGE ${env.CODE_PAGE}: ${statusText(ZELVOR_TAG_UNKNOWN_CODE_PAGE)}`);
    }
    const emptyTag = env.EMPTY_TAG ?? "serve";
    if (emptyTag !== "serve" && emptyTag !== "refuse") {
        throw new ConfigurationError(`EMPTY_TAG "${emptyTag}" is neither serve nor refuse`);
    }
    const filename = env.FILENAME ?? stubName;
    // Fit for a quoted Content-Disposition parameter, as the module requires of its file name.
    if (!/^[\x20-\x7e]{1,255}$/.test(filename) || /["\\/]/.test(filename)) {
        throw new ConfigurationError(`FILENAME "${filename}" must be 1 to 255 printable ASCII characters ` +
                                     "without '\"', '\\' or '/'");
    }
    const ttl = Number(env.ORIGIN_CACHE_TTL ?? "3600");
    return {
        origin: origin.href,
        path: env.DOWNLOAD_PATH ?? "/" + stubName,
        codePage,
        emptyTag,
        cacheControl: env.CACHE_CONTROL ?? "",
        disposition: `attachment; filename="${filename}"`,
        // What a Cloudflare cache in front of the origin keeps: the stub under its one URL, ranges served from it.
        cf: Number.isFinite(ttl) && ttl > 0 ? { cacheEverything: true, cacheTtl: ttl } : undefined,
    };
}

// ---- The origin and the stub's versions ----------------------------------------------------------------------------

// A response to send at once, thrown from deep inside a request (the origin's 404, a failed origin).
class Answer extends Error {
    constructor(status, log) {
        super(log ?? `status ${status}`);
        this.status = status;
        this.log = log;
    }
}

// The origin's version of the stub changed under a request: read it again.
class VersionChanged extends Error {}

async function originRequest(settings, method, headers) {
    try {
        return await fetch(settings.origin, { method, headers, cf: settings.cf, redirect: "manual" });
    } catch (error) {
        throw new Answer(502, `the origin cannot be reached for ${settings.origin}: ${error.message ?? error}`);
    }
}

// The headers that make a request for bytes fail unless the origin still has `version`: If-Match with its entity
// tag, else If-Unmodified-Since with its date; If-Range too, for a cache that answers a range but not the former.
function versionConditions(version, headers = {}) {
    if (version.etag !== null) {
        headers["If-Match"] = version.etag;
        headers["If-Range"] = version.etag;
    } else {
        headers["If-Unmodified-Since"] = version.lastModified;
        headers["If-Range"] = version.lastModified;
    }
    return headers;
}

// Whether an origin's response is of `version`: the validators it names are the version's.
function sameVersion(response, version) {
    const etag = response.headers.get("ETag");
    const lastModified = response.headers.get("Last-Modified");
    return (version.etag === null || etag === version.etag) &&
           (version.lastModified === null || lastModified === version.lastModified);
}

// The stub the worker kept is no longer at the origin (reading the version again tells the client so).
function gone(response) {
    return response.status === 404 || response.status === 403 || response.status === 410;
}

async function discard(response) {
    if (response.body !== null) {
        await response.body.cancel().catch(() => {});
    }
}

// Whether the origin's response declares a body of other than `length` bytes, or one in a content encoding (fetch would
// decode it, so its bytes would not be the file's).
function declaresOtherBody(response, length) {
    const declared = response.headers.get("Content-Length");
    const encoding = response.headers.get("Content-Encoding");
    return (declared !== null && Number(declared) !== length) ||
           (encoding !== null && encoding.toLowerCase() !== "identity");
}

// The body of an origin's response, read whole, exactly `length` bytes: a declared length of any other size fails at
// once, a body that runs past `length` at its first byte over, without reading the rest.
async function readExactly(response, length, what) {
    if (declaresOtherBody(response, length)) {
        await discard(response);
        throw new Answer(502, `the origin declared ${response.headers.get("Content-Length") ?? "an encoded"} ` +
                                `body for ${length} bytes of ${what}`);
    }
    const bytes = new Uint8Array(length);
    if (response.body === null) {
        if (length === 0) {
            return bytes;
        }
        throw new Answer(502, `the origin sent no body for ${length} bytes of ${what}`);
    }
    const reader = response.body.getReader();
    let at = 0;
    try {
        for (;;) {
            const { done, value } = await reader.read();
            if (done) {
                break;
            }
            if (value.length > length - at) {
                throw new Answer(502, `the origin sent more than the ${length} bytes of ${what}`);
            }
            bytes.set(value, at);
            at += value.length;
        }
    } catch (error) {
        await reader.cancel().catch(() => {});
        throw error;
    }
    if (at !== length) {
        throw new Answer(502, `the origin sent ${at} of the ${length} bytes of ${what}`);
    }
    return bytes;
}

// The body of a range of `length` bytes to pipe into a response: the origin's own when it declared that length (the
// runtime reads exactly that many bytes, natively), else counted here, failing at the first byte past `length`.
function boundedBody(response, length, what) {
    if (response.headers.get("Content-Length") !== null) {
        return response.body;
    }
    let left = length;
    return response.body.pipeThrough(new TransformStream({
        transform(chunk, controller) {
            if (chunk.byteLength > left) {
                throw new Error(`the origin sent more than the ${length} bytes of ${what}`);
            }
            left -= chunk.byteLength;
            controller.enqueue(chunk);
        },
        flush() {
            if (left !== 0) {
                throw new Error(`the origin sent ${length - left} of the ${length} bytes of ${what}`);
            }
        },
    }));
}

// The bytes [start, end) of `version`, as the origin's 206 response (not read yet). VersionChanged when the origin has
// another version now.
async function fetchRange(settings, version, start, end) {
    const response = await originRequest(settings, "GET",
                                         versionConditions(version, { Range: `bytes=${start}-${end - 1}` }));
    if (response.status === 412 || response.status === 200 || gone(response) ||
        (response.status === 206 && !sameVersion(response, version))) {
        await discard(response);
        throw new VersionChanged();
    }
    if (response.status !== 206 ||
        response.headers.get("Content-Range") !== `bytes ${start}-${end - 1}/${version.size}` ||
        declaresOtherBody(response, end - start)) {
        await discard(response);
        throw new Answer(502, `the origin answered a range of ${settings.origin} with ${response.status} ` +
                              `${response.headers.get("Content-Range") ?? ""} ` +
                              `(${response.headers.get("Content-Length") ?? "no"} bytes)`);
    }
    return response;
}

// The bytes of a version that name its content: its certificate table, which holds the signature over every other
// byte, or the head of a stub that has none.
function fingerprint(version) {
    return version.table !== null ? { start: version.tableOffset, bytes: version.table }
                                  : { start: 0, bytes: version.head };
}

// Whether the origin still has `version`: the same validators and the same fingerprint bytes. VersionChanged when
// not; the version is then forgotten, so that the next request reads the origin's new one.
async function confirmVersion(settings, version) {
    const { start, bytes } = fingerprint(version);
    try {
        if (bytes.length === 0) {
            // An empty stub: its validators alone.
            await discard(await fetchEmpty(settings, version));
            return;
        }
        const response = await fetchRange(settings, version, start, start + bytes.length);
        const now = await readExactly(response, bytes.length, `${settings.origin}'s version`);
        if (!now.every((byte, i) => byte === bytes[i])) {
            console.error(`zelvor edge: ${settings.origin} is another build under the same validators`);
            throw new VersionChanged();
        }
    } catch (error) {
        if (error instanceof VersionChanged) {
            forget(version);
        }
        throw error;
    }
}

// An empty stub's version still stands: a look without a body.
async function fetchEmpty(settings, version) {
    const response = await originRequest(settings, "HEAD", versionConditions(version));
    if (response.status === 412 || gone(response) || (response.ok && !sameVersion(response, version)) ||
        (response.ok && response.headers.get("Content-Length") !== "0")) {
        await discard(response);
        throw new VersionChanged();
    }
    if (!response.ok) {
        await discard(response);
        throw new Answer(502, `the origin answered HEAD ${settings.origin} with ${response.status}`);
    }
    return response;
}

function strongEtag(response) {
    const etag = response.headers.get("ETag");
    return etag !== null && etag.startsWith('"') ? etag : null;
}

const HEX = Array.from({ length: 256 }, (_, b) => b.toString(16).padStart(2, "0"));

function hex(bytes) {
    let text = "";
    for (const b of new Uint8Array(bytes)) {
        text += HEX[b];
    }
    return text;
}

// What stamping needs of the stub as the origin has it now: its first bytes, then its certificate table, both under
// the validators of the first answer. A stub that cannot be stamped is a version too (sent untagged, as the module
// does). The version's digest names its content as the module's does: the table's place and fields, then its bytes.
async function readVersion(settings) {
    const response = await originRequest(settings, "GET", { Range: `bytes=0-${HEAD_SIZE - 1}` });
    if (gone(response)) {
        await discard(response);
        throw new Answer(response.status === 403 ? 403 : 404, `the origin has no readable stub at ` +
                                                              `${settings.origin} (${response.status})`);
    }
    let size;
    const range = response.headers.get("Content-Range") ?? "";
    if (response.status === 206) {
        const match = /^bytes 0-(\d+)\/(\d+)$/.exec(range);
        size = match && Number(match[1]) === Math.min(Number(match[2]), HEAD_SIZE) - 1 ? Number(match[2]) : NaN;
    } else if (response.status === 416) {
        // An empty file: no byte to send a range of.
        size = /^bytes \*\/0$/.test(range) ? 0 : NaN;
    }
    if (!Number.isSafeInteger(size)) {
        await discard(response);
        throw new Answer(502, `the origin answered a range of ${settings.origin} with ${response.status} ` +
                              `${response.headers.get("Content-Range") ?? ""}: it must serve byte ranges`);
    }
    const etag = strongEtag(response);
    const lastModified = response.headers.get("Last-Modified");
    if (etag === null && lastModified === null) {
        await discard(response);
        throw new Answer(502, `the origin gives no ETag or Last-Modified for ${settings.origin}: a download could ` +
                              "not tell one version from another");
    }
    if (size === 0) {
        await discard(response);
    }
    const version = {
        etag,
        lastModified,
        size,
        head: size === 0 ? new Uint8Array(0)
                         : await readExactly(response, Math.min(size, HEAD_SIZE), `${settings.origin}'s head`),
        status: ZELVOR_OK,
        tableOffset: 0,
        table: null,
        digest: null,
    };
    memory.set(version.head, buffers.head);
    version.status = wasm.zelvor_edge_find_table(version.head.length, size);
    if (version.status !== ZELVOR_OK) {
        console.error(`zelvor edge: ${settings.origin} cannot be stamped: ${statusText(version.status)}; it is sent ` +
                      "untagged, without an ETag");
        return version;
    }
    version.tableOffset = results[FOUND.tableOffset];
    const tableSize = results[FOUND.tableSize];
    // The fields the signature does not cover, as the module names them (little-endian, as it lays them out).
    const fields = new DataView(new ArrayBuffer(32));
    fields.setBigUint64(0, BigInt(size), true);
    fields.setBigUint64(8, BigInt(version.tableOffset), true);
    fields.setBigUint64(16, BigInt(tableSize), true);
    fields.setUint32(24, results[FOUND.checksum], true);
    fields.setUint32(28, results[FOUND.directorySize], true);
    const table = await fetchRange(settings, version, version.tableOffset, version.tableOffset + tableSize);
    version.table = await readExactly(table, tableSize, `${settings.origin}'s certificate table`);
    const named = new Uint8Array(32 + tableSize);
    named.set(new Uint8Array(fields.buffer), 0);
    named.set(version.table, 32);
    version.digest = hex(await crypto.subtle.digest("SHA-1", named));
    return version;
}

// The version last read, shared by every request; one read at a time.
let known = null;
let reading = null;

// The version to serve, { version, reused }: the one known unless it is `stale`, else the one read now (reused
// false: this request waited for the read, so the origin had it a moment ago).
async function currentVersion(settings, stale) {
    if (known !== null && known !== stale) {
        return { version: known, reused: true };
    }
    return { version: await readCurrentVersion(settings), reused: false };
}

// A version the origin no longer has is not served again.
function forget(version) {
    if (known === version) {
        known = null;
    }
}

function readCurrentVersion(settings) {
    if (reading === null) {
        reading = (async () => {
            for (let attempt = 0; attempt < VERSION_ATTEMPTS; attempt++) {
                try {
                    known = await readVersion(settings);
                    return known;
                } catch (error) {
                    if (!(error instanceof VersionChanged)) {
                        throw error;
                    }
                }
            }
            throw new Answer(503, `${settings.origin} keeps changing; replace the stub at the origin in one step`);
        })().finally(() => {
            reading = null;
        });
    }
    return reading;
}

// ---- The tag --------------------------------------------------------------------------------------------------------

// The tag of a query (its raw text after '?'): { text } with the bytes to stamp (empty without a tag), or { refusal }.
function takeTag(query, settings) {
    // Written straight into the module's query buffer; a query that does not fit is too long.
    const { read, written } = encoder.encodeInto(query, memory.subarray(buffers.query, buffers.query + QUERY_CAPACITY));
    if (read < query.length) {
        return { tooLong: true };
    }
    const status = wasm.zelvor_edge_take_tag(written, settings.codePage);
    if (status !== ZELVOR_OK) {
        const kind = results[TAKEN.faultKind];
        const position = results[TAKEN.faultPosition];
        let reason = `install tag refused: ${statusText(status)}`;
        if (kind === FAULT_IN_ESCAPE) {
            reason += ` (byte ${position} of the encoded tag)`;
        } else if (kind === FAULT_IN_CHARACTER) {
            const character = results[TAKEN.faultCharacter].toString(16).toUpperCase().padStart(4, "0");
            reason += ` (character ${position}: U+${character})`;
        }
        return { refusal: reason };
    }
    const length = results[TAKEN.textLength];
    if (length === 0 && settings.emptyTag === "refuse") {
        return { refusal: "install tag refused: this download needs a tag" };
    }
    return { text: memory.slice(buffers.text, buffers.text + length) };
}

// ---- The response's bytes ---------------------------------------------------------------------------------------

// The stamped file as segments in file order: { bytes } from memory (the changed bytes, and the unchanged ones the
// worker holds: the head and the certificate table), or { start, end } of the signed file, which the origin sends.
function layout(version, text) {
    const segments = [];
    const copied = (start, length) => {
        // The parts of the signed file's [start, start + length) that are in memory are taken from there.
        let at = start;
        const end = start + length;
        while (at < end) {
            const tableEnd = version.tableOffset + (version.table?.length ?? 0);
            if (at < version.head.length) {
                const upTo = Math.min(end, version.head.length);
                segments.push({ bytes: version.head.subarray(at, upTo) });
                at = upTo;
            } else if (version.table !== null && at >= version.tableOffset && at < tableEnd) {
                const upTo = Math.min(end, tableEnd);
                segments.push({ bytes: version.table.subarray(at - version.tableOffset, upTo - version.tableOffset) });
                at = upTo;
            } else {
                const upTo = version.table !== null && at < version.tableOffset ? Math.min(end, version.tableOffset)
                                                                                : end;
                segments.push({ start: at, end: upTo });
                at = upTo;
            }
        }
    };
    if (text.length === 0) {
        copied(0, version.size);
        return { size: version.size, segments };
    }
    // This request's version and text go into the module and its plan comes out in this one synchronous step.
    memory.set(version.head, buffers.head);
    memory.set(version.table, buffers.table);
    memory.set(text, buffers.text);
    const status = wasm.zelvor_edge_plan(version.head.length, version.size, version.table.length, text.length);
    if (status !== ZELVOR_OK) {
        throw new Answer(500, `cannot stamp the stub: ${statusText(status)}`);
    }
    const size = results[PLANNED.outputSize];
    const headLength = results[PLANNED.headLength];
    segments.push({ bytes: memory.slice(buffers.stampedHead, buffers.stampedHead + headLength) });
    for (let i = 0; i < results[PLANNED.pieceCount]; i++) {
        const at = PLANNED.pieces + 3 * i;
        const [sourceOffset, length, address] = results.subarray(at, at + 3);
        if (sourceOffset < 0) {
            segments.push({ bytes: memory.slice(address, address + length) });
        } else {
            copied(sourceOffset, length);
        }
    }
    return { size, segments };
}

// The segments of [from, to) of a layout, cut at its ends.
function cut(segments, from, to) {
    const out = [];
    let at = 0;
    for (const segment of segments) {
        const length = segment.bytes ? segment.bytes.length : segment.end - segment.start;
        const begin = Math.max(at, from);
        const end = Math.min(at + length, to);
        if (begin < end) {
            out.push(segment.bytes ? { bytes: segment.bytes.subarray(begin - at, end - at) }
                                   : { start: segment.start + begin - at, end: segment.start + end - at });
        }
        at += length;
        if (at >= to) {
            break;
        }
    }
    return out;
}

// Neighbouring memory segments as one: each write into the response's stream is a hand-over to its reader.
function coalesce(segments) {
    const out = [];
    for (let i = 0; i < segments.length;) {
        let end = i + 1;
        while (segments[i].bytes && end < segments.length && segments[end].bytes) {
            end++;
        }
        if (end - i === 1) {
            out.push(segments[i]);
        } else {
            const run = segments.slice(i, end);
            const bytes = new Uint8Array(run.reduce((sum, segment) => sum + segment.bytes.length, 0));
            let at = 0;
            for (const segment of run) {
                bytes.set(segment.bytes, at);
                at += segment.bytes.length;
            }
            out.push({ bytes });
        }
        i = end;
    }
    return out;
}

// The last HOLD bytes of a body come from memory: a last segment from the origin is split, its end to be read
// whole before the origin's version is checked.
function holdBack(segments) {
    const last = segments[segments.length - 1];
    if (last === undefined || last.bytes) {
        return segments;
    }
    const split = Math.max(last.start, last.end - HOLD);
    const out = segments.slice(0, -1);
    if (split > last.start) {
        out.push({ start: last.start, end: split });
    }
    out.push({ start: split, end: last.end, held: true });
    return out;
}

// Writes the body into `writable`: memory segments written, origin segments piped from the origin's responses
// without a loop here (the first already asked for, as it proved the version), the held-back end read whole; before
// the last bytes, the origin is asked whether it still has the version. Any failure aborts the body, so that the
// client sees an incomplete download.
async function pump(settings, version, segments, first, writable) {
    let writer = writable.getWriter();
    let fromOrigin = false;
    try {
        for (let i = 0; i < segments.length; i++) {
            const segment = segments[i];
            const lastSegment = i === segments.length - 1;
            if (segment.bytes && !(lastSegment && fromOrigin)) {
                await writer.write(segment.bytes);
                continue;
            }
            let bytes = segment.bytes;
            if (!bytes) {
                const response = first ?? await fetchRange(settings, version, segment.start, segment.end);
                first = null;
                fromOrigin = true;
                const length = segment.end - segment.start;
                if (!segment.held) {
                    writer.releaseLock();
                    writer = null;
                    await boundedBody(response, length, `a range of ${settings.origin}`)
                        .pipeTo(writable, { preventClose: true, preventAbort: true });
                    writer = writable.getWriter();
                    continue;
                }
                bytes = await readExactly(response, length, `${settings.origin}'s last bytes`);
            }
            await confirmVersion(settings, version);
            await writer.write(bytes);
        }
        await writer.close();
    } catch (error) {
        if (first !== null) {
            await discard(first);
        }
        // workerd logs a body that ends in an abort with the abort's reason: that line is the cut's one record.
        const why = error instanceof VersionChanged
            ? `${settings.origin} changed while it was being sent; the response is cut off`
            : `the response is cut off: ${error.message ?? error}`;
        await (writer ?? writable).abort(`zelvor edge: ${why}`).catch(() => {});
    }
}

// ---- HTTP as the module answers it ----------------------------------------------------------------------------------

// Whether an If-Match or If-None-Match list names `etag` (weakly for If-None-Match), as nginx compares them.
function matches(list, etag, weak) {
    if (list.trim() === "*") {
        return true;
    }
    if (etag === null) {
        return false;
    }
    const plain = (value) => (weak && value.startsWith("W/") ? value.slice(2) : value);
    return list.split(",").some((item) => plain(item.trim()) === plain(etag));
}

// A single byte range of a `size`-byte file, as nginx's range filter reads the Range header: { start, end } (end
// excluded), "unsatisfiable", or null for the whole file (no range, several ranges, or one it ignores).
function parseRange(header, size) {
    if (header === null || header.length < 7 || header.slice(0, 6).toLowerCase() !== "bytes=") {
        return null;
    }
    const ranges = [];
    let total = 0;
    for (const part of header.slice(6).split(",")) {
        const match = /^ *(\d*) *- *(\d*) *$/.exec(part);
        if (match === null || (match[1] === "" && match[2] === "")) {
            return "unsatisfiable";
        }
        let start;
        let end;
        if (match[1] === "") {
            const suffix = Number(match[2]);
            start = suffix < size ? size - suffix : 0;
            end = size;
        } else {
            start = Number(match[1]);
            end = match[2] === "" ? size : Math.min(Number(match[2]) + 1, size);
        }
        if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end)) {
            return "unsatisfiable";
        }
        if (start < end) {
            ranges.push({ start, end });
            total += end - start;
            if (ranges.length > 1) {
                return null;
            }
        } else if (start === 0) {
            return null;
        }
    }
    if (ranges.length === 0) {
        return "unsatisfiable";
    }
    return total > size ? null : ranges[0];
}

function textResponse(status, text, extra = {}) {
    return new Response(text === "" ? null : text + "\n", {
        status,
        headers: text === "" ? extra : { "Content-Type": "text/plain", ...extra },
    });
}

async function entityTag(version, text, size) {
    if (version.digest === null) {
        return null;
    }
    let etag = `"${size.toString(16)}-${version.digest}`;
    if (text.length > 0) {
        etag += "-" + hex(await crypto.subtle.digest("MD5", text));
    }
    return etag + '"';
}

// The answer is the version's only if the origin still has it. A version read for this request is proved by the first
// range its body needs (asked for under the version's validators), a version known from before by its content as well,
// and an answer that needs no range by its content alone. Returns the first range's response (not read yet), or null.
async function proveVersion(settings, version, reused, firstRange) {
    const confirming = reused || firstRange === null ? confirmVersion(settings, version) : null;
    const opening = firstRange === null ? null : fetchRange(settings, version, firstRange.start, firstRange.end);
    const [confirmed, opened] = await Promise.allSettled([confirming, opening]);
    if (confirmed.status === "rejected" || opened.status === "rejected") {
        if (opened.status === "fulfilled" && opened.value !== null) {
            await discard(opened.value);
        }
        throw confirmed.status === "rejected" ? confirmed.reason : opened.reason;
    }
    return opened.value;
}

async function serve(request, settings, ctx, text) {
    let stale = null;
    for (let attempt = 0; attempt < VERSION_ATTEMPTS; attempt++) {
        const { version, reused } = await currentVersion(settings, stale);
        if (version.status !== ZELVOR_OK && text.length > 0) {
            throw new Answer(500, `${settings.origin} cannot be stamped: ${statusText(version.status)}`);
        }
        const { size, segments } = layout(version, text);
        const etag = await entityTag(version, text, size);
        const headers = new Headers({ "Content-Type": "application/octet-stream",
                                      "Content-Disposition": settings.disposition });
        if (etag !== null) {
            headers.set("ETag", etag);
        }
        if (version.lastModified !== null) {
            headers.set("Last-Modified", version.lastModified);
        }
        if (settings.cacheControl !== "") {
            headers.set("Cache-Control", settings.cacheControl);
        }

        // Conditions: a date names no content, so only entity tags count (as in the module).
        const conditions = request.headers;
        let status = 200;
        let from = 0;
        let to = size;
        if (conditions.has("If-Unmodified-Since") && !conditions.has("If-Match")) {
            status = 412;
        } else if (conditions.has("If-Match") && !matches(conditions.get("If-Match"), etag, false)) {
            status = 412;
        } else if (conditions.has("If-None-Match") && matches(conditions.get("If-None-Match"), etag, true)) {
            status = 304;
        } else {
            const ifRange = conditions.get("If-Range");
            const rangeApplies = ifRange === null || (ifRange.length >= 2 && ifRange.endsWith('"') && ifRange === etag);
            const range = rangeApplies ? parseRange(request.headers.get("Range"), size) : null;
            if (range === "unsatisfiable") {
                status = 416;
            } else if (range !== null) {
                status = 206;
                ({ start: from, end: to } = range);
            } else {
                headers.set("Accept-Ranges", "bytes");
            }
        }

        const body = status === 200 || status === 206 ? holdBack(coalesce(cut(segments, from, to))) : [];
        const sendsBody = request.method === "GET" && body.length > 0;
        const firstFromOrigin = sendsBody ? body.find((segment) => !segment.bytes) : undefined;
        let first = null;
        try {
            first = await proveVersion(settings, version, reused,
                                       firstFromOrigin !== undefined && !firstFromOrigin.held ? firstFromOrigin : null);
        } catch (error) {
            if (error instanceof VersionChanged) {
                stale = version;
                continue;
            }
            throw error;
        }

        if (status === 412) {
            return textResponse(412, "");
        }
        if (status === 304) {
            headers.delete("Content-Type");
            return new Response(null, { status, headers });
        }
        if (status === 416) {
            await discard(first ?? new Response(null));
            return new Response(null, { status, headers: { "Content-Range": `bytes */${size}` } });
        }
        if (status === 206) {
            headers.set("Content-Range", `bytes ${from}-${to - 1}/${size}`);
        }
        if (!sendsBody) {
            // HEAD: the length the body would have.
            headers.set("Content-Length", String(to - from));
            return new Response(null, { status, headers });
        }
        const stream = new FixedLengthStream(to - from);
        ctx.waitUntil(pump(settings, version, body, first, stream.writable));
        return new Response(stream.readable, { status, headers });
    }
    throw new Answer(503, `${settings.origin} keeps changing; replace the stub at the origin in one step`);
}

export default {
    async fetch(request, env, ctx) {
        let settings;
        try {
            settings = settingsOf(env);
        } catch (error) {
            console.error(`zelvor edge: ${error.message}`);
            return textResponse(500, "");
        }
        // The path as a client names it: the raw request target, without its query, its escapes decoded. A target
        // that makes no URL (a request with two Host headers makes none) is the client's fault.
        const url = request.url;
        const queryAt = url.indexOf("?");
        let path;
        try {
            path = decodeURIComponent(new URL(url).pathname);
        } catch {
            return textResponse(400, "");
        }
        if (path !== settings.path) {
            return textResponse(404, "");
        }
        if (request.method !== "GET" && request.method !== "HEAD") {
            return textResponse(405, "", { Allow: "GET, HEAD" });
        }
        const tag = takeTag(queryAt < 0 ? "" : url.slice(queryAt + 1).replace(/#.*$/s, ""), settings);
        if (tag.tooLong) {
            return textResponse(414, "");
        }
        if (tag.refusal !== undefined) {
            console.log(`zelvor edge: ${tag.refusal}`);
            return textResponse(400, tag.refusal);
        }
        try {
            return await serve(request, settings, ctx, tag.text);
        } catch (error) {
            if (error instanceof Answer) {
                console.error(`zelvor edge: ${error.log ?? error.message}`);
                return textResponse(error.status, "");
            }
            // A body from the origin that broke off while it was read whole (the head, the table).
            console.error(`zelvor edge: reading the stub at the origin failed: ${error.stack ?? error}`);
            return textResponse(502, "");
        }
    },
};
