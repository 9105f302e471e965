// The benchmark's second baseline beside the edge worker, in the same workerd: the stub unchanged, but piped from the
// origin's response into a FixedLengthStream as the edge worker pipes the bytes it does not change, so that the
// figures tell what the splice costs from what stamping costs.
export default {
    async fetch(request, env, ctx) {
        const response = await fetch(env.ORIGIN_URL);
        const stream = new FixedLengthStream(Number(response.headers.get("Content-Length")));
        ctx.waitUntil(response.body.pipeTo(stream.writable));
        return new Response(stream.readable, { headers: { "Content-Type": "application/octet-stream" } });
    },
};
