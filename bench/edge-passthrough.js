// The benchmark's baseline beside the edge worker, in the same workerd: the stub passed through from the origin
// unchanged (a range too), as a worker that stamps nothing would send it.
export default {
    async fetch(request, env) {
        const range = request.headers.get("Range");
        return fetch(env.ORIGIN_URL, { headers: range === null ? {} : { Range: range } });
    },
};
