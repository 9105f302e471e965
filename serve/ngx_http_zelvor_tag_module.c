
/*
 * ngx_http_zelvor_tag_module: serves a signed installer with an install tag
 * from the request stamped into it, without writing a file.  A response is
 * the stamping plan's pieces: the changed bytes from memory, the rest from
 * the file opened for the request, which nginx sends with sendfile to a
 * distant client and the module reads in chunks for a near one.
 *
 * A response is one version of the file, or a prefix of it cut short, never
 * a whole one that mixes two: its last bytes are held back as a copy until
 * every byte before them is out of the file's pages (a copy the module read,
 * or acknowledged by the client), and go only if the file is still the
 * version the request opened.
 */


#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>
#include <ngx_md5.h>
#include <ngx_sha1.h>

#include <linux/sockios.h>

#include "stamping/Stamping.h"


#define NGX_HTTP_ZELVOR_TAG_EMPTY_SERVE   0
#define NGX_HTTP_ZELVOR_TAG_EMPTY_REFUSE  1

/* where the tag comes from, as a cache in front must know it */
#define NGX_HTTP_ZELVOR_TAG_FROM_URL      0
#define NGX_HTTP_ZELVOR_TAG_FROM_HEADER   1
#define NGX_HTTP_ZELVOR_TAG_FROM_OTHER    2

/*
 * r->buffered's bit for a response whose last bytes are held back: nginx
 * leaves it to filters that keep a whole response (image, xslt), which do
 * not run on an installer.
 */
#define NGX_HTTP_ZELVOR_TAG_BUFFERED      0x08

/* the bytes held back at the end of every response */
#define NGX_HTTP_ZELVOR_TAG_HOLD          64

/* a response sent as copies reads them in chunks of this size */
#define NGX_HTTP_ZELVOR_TAG_CHUNK         (256 * 1024)

/*
 * Copies sent after the last bytes sent by reference, so that a distant
 * client acknowledges those at once rather than at its delayed-ACK timer.
 */
#define NGX_HTTP_ZELVOR_TAG_LEAD_OUT      65536

/* the longest wait between two looks at the client's acknowledgements */
#define NGX_HTTP_ZELVOR_TAG_ACK_DELAY     250

/* how long a request waits at most for a stub that keeps changing */
#define NGX_HTTP_ZELVOR_TAG_SETTLE_LIMIT  2000

#define NGX_HTTP_ZELVOR_TAG_REASON_LEN    256
#define NGX_HTTP_ZELVOR_TAG_DIGEST_LEN    20


/*
 * What identifies a version of the stub: a file renamed into place, or
 * written to, differs in one of these.
 */
typedef struct {
    dev_t                             device;
    ino_t                             inode;
    off_t                             size;
    struct timespec                   mtime;
    struct timespec                   ctime;
} ngx_http_zelvor_tag_identity_t;


/*
 * What stamping needs of one version of the stub, read once per version by
 * each worker, and the digest that names its content.
 */
typedef struct {
    ngx_http_zelvor_tag_identity_t    identity;
    ZelvorStatus                      status;
    ZelvorCertificateTable            table;
    u_char                           *table_bytes;
    /* the file's first bytes, through the last header field stamping sets */
    u_char                           *head;
    size_t                            head_len;
    u_char                            digest[NGX_HTTP_ZELVOR_TAG_DIGEST_LEN];
} ngx_http_zelvor_tag_version_t;


/* the version a worker keeps of one configured stub */
typedef struct {
    ngx_str_t                        *stub;
    ngx_http_zelvor_tag_version_t    *version;
} ngx_http_zelvor_tag_kept_t;


typedef struct {
    ngx_str_t                         stub;
    ngx_http_complex_value_t         *from;
    /* the query argument read as it is named; empty for another source */
    ngx_str_t                         argument;
    ngx_uint_t                        source;
    ngx_str_t                         vary;
    ngx_uint_t                        code_page;
    ngx_uint_t                        empty;
    ngx_msec_t                        near;
    ngx_str_t                         cache_control;
    ngx_str_t                         filename;
    ngx_str_t                         disposition;
} ngx_http_zelvor_tag_loc_conf_t;


/* a request: what it computed, and the state of its response */
typedef struct {
    ngx_str_t                         text;
    ngx_fd_t                          fd;
    ngx_http_zelvor_tag_identity_t    identity;
    ngx_msec_t                        start;

    u_char                            digest[NGX_HTTP_ZELVOR_TAG_DIGEST_LEN];
    ZelvorStampPiece                  pieces[ZELVOR_STAMP_MAX_PIECES + 1];
    size_t                            npieces;
    off_t                             size;

    /* copies: the next byte to read, and where the held-back bytes begin */
    off_t                             pos;
    off_t                             hold;
    ngx_chain_t                      *free;
    ngx_chain_t                      *busy;

    ngx_chain_t                      *tail;
    size_t                            lead_out;
    size_t                            unacked;
    ngx_msec_t                        first_delay;
    ngx_msec_t                        delay;
    ngx_event_t                       wait;

    u_char                            reason[NGX_HTTP_ZELVOR_TAG_REASON_LEN];
    size_t                            reason_len;

    unsigned                          has_digest:1;
    unsigned                          by_reference:1;
    unsigned                          referenced:1;
    unsigned                          checking:1;
} ngx_http_zelvor_tag_ctx_t;


static ngx_int_t ngx_http_zelvor_tag_handler(ngx_http_request_t *r);
static ngx_int_t ngx_http_zelvor_tag_identify(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx);
static ngx_int_t ngx_http_zelvor_tag_serve(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx);
static void ngx_http_zelvor_tag_settle_handler(ngx_event_t *ev);
static void ngx_http_zelvor_tag_wait_handler(ngx_event_t *ev);
static ngx_uint_t ngx_http_zelvor_tag_changed(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx);
static ngx_int_t ngx_http_zelvor_tag_read(ngx_fd_t fd, u_char *buf,
    size_t size, off_t offset);

static void *ngx_http_zelvor_tag_create_loc_conf(ngx_conf_t *cf);
static char *ngx_http_zelvor_tag_merge_loc_conf(ngx_conf_t *cf,
    void *parent, void *child);
static char *ngx_http_zelvor_tag_stub(ngx_conf_t *cf, ngx_command_t *cmd,
    void *conf);
static char *ngx_http_zelvor_tag_code_page(ngx_conf_t *cf,
    ngx_command_t *cmd, void *conf);
static ngx_int_t ngx_http_zelvor_tag_init(ngx_conf_t *cf);
static ngx_int_t ngx_http_zelvor_tag_init_process(ngx_cycle_t *cycle);
static void ngx_http_zelvor_tag_exit_process(ngx_cycle_t *cycle);


static ngx_conf_enum_t  ngx_http_zelvor_tag_empty_values[] = {
    { ngx_string("serve"), NGX_HTTP_ZELVOR_TAG_EMPTY_SERVE },
    { ngx_string("refuse"), NGX_HTTP_ZELVOR_TAG_EMPTY_REFUSE },
    { ngx_null_string, 0 }
};


static ngx_command_t  ngx_http_zelvor_tag_commands[] = {

    { ngx_string("zelvor_tag_stub"),
      NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_zelvor_tag_stub,
      NGX_HTTP_LOC_CONF_OFFSET,
      0,
      NULL },

    { ngx_string("zelvor_tag_from"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_set_complex_value_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_zelvor_tag_loc_conf_t, from),
      NULL },

    { ngx_string("zelvor_tag_code_page"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_http_zelvor_tag_code_page,
      NGX_HTTP_LOC_CONF_OFFSET,
      0,
      NULL },

    { ngx_string("zelvor_tag_empty"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_enum_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_zelvor_tag_loc_conf_t, empty),
      &ngx_http_zelvor_tag_empty_values },

    { ngx_string("zelvor_tag_near"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_msec_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_zelvor_tag_loc_conf_t, near),
      NULL },

    { ngx_string("zelvor_tag_cache_control"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_str_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_zelvor_tag_loc_conf_t, cache_control),
      NULL },

    { ngx_string("zelvor_tag_filename"),
      NGX_HTTP_MAIN_CONF|NGX_HTTP_SRV_CONF|NGX_HTTP_LOC_CONF|NGX_CONF_TAKE1,
      ngx_conf_set_str_slot,
      NGX_HTTP_LOC_CONF_OFFSET,
      offsetof(ngx_http_zelvor_tag_loc_conf_t, filename),
      NULL },

      ngx_null_command
};


static ngx_http_module_t  ngx_http_zelvor_tag_module_ctx = {
    NULL,                                  /* preconfiguration */
    ngx_http_zelvor_tag_init,              /* postconfiguration */

    NULL,                                  /* create main configuration */
    NULL,                                  /* init main configuration */

    NULL,                                  /* create server configuration */
    NULL,                                  /* merge server configuration */

    ngx_http_zelvor_tag_create_loc_conf,   /* create location configuration */
    ngx_http_zelvor_tag_merge_loc_conf     /* merge location configuration */
};


ngx_module_t  ngx_http_zelvor_tag_module = {
    NGX_MODULE_V1,
    &ngx_http_zelvor_tag_module_ctx,       /* module context */
    ngx_http_zelvor_tag_commands,          /* module directives */
    NGX_HTTP_MODULE,                       /* module type */
    NULL,                                  /* init master */
    NULL,                                  /* init module */
    ngx_http_zelvor_tag_init_process,      /* init process */
    NULL,                                  /* init thread */
    NULL,                                  /* exit thread */
    ngx_http_zelvor_tag_exit_process,      /* exit process */
    NULL,                                  /* exit master */
    NGX_MODULE_V1_PADDING
};


static ngx_http_output_body_filter_pt  ngx_http_next_body_filter;

/* this process's versions, one per configured stub */
static ngx_array_t  *ngx_http_zelvor_tag_kept;


/* the request */


static ngx_int_t
ngx_http_zelvor_tag_check_method(ngx_http_request_t *r)
{
    ngx_int_t  rc;

    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: method %V", &r->method_name);

    if (!(r->method & (NGX_HTTP_GET|NGX_HTTP_HEAD))) {
        return NGX_HTTP_NOT_ALLOWED;
    }

    rc = ngx_http_discard_request_body(r);

    if (rc != NGX_OK) {
        return rc;
    }

    return NGX_OK;
}


static void
ngx_http_zelvor_tag_cleanup(void *data)
{
    ngx_http_zelvor_tag_ctx_t  *ctx = data;

    if (ctx->wait.timer_set) {
        ngx_del_timer(&ctx->wait);
    }
}


static ngx_http_zelvor_tag_ctx_t *
ngx_http_zelvor_tag_create_ctx(ngx_http_request_t *r)
{
    ngx_pool_cleanup_t         *cln;
    ngx_http_zelvor_tag_ctx_t  *ctx;

    ctx = ngx_pcalloc(r->pool, sizeof(ngx_http_zelvor_tag_ctx_t));
    if (ctx == NULL) {
        return NULL;
    }

    cln = ngx_pool_cleanup_add(r->pool, 0);
    if (cln == NULL) {
        return NULL;
    }

    cln->handler = ngx_http_zelvor_tag_cleanup;
    cln->data = ctx;

    /*
     * set by ngx_pcalloc():
     *
     *     ctx->text = { 0, NULL };
     *     ctx->tail = NULL;
     *     ctx->checking = 0;
     */

    ctx->fd = NGX_INVALID_FILE;
    ctx->start = ngx_current_msec;
    ctx->wait.data = r;
    ctx->wait.log = r->connection->log;

    ngx_http_set_ctx(r, ctx, ngx_http_zelvor_tag_module);

    return ctx;
}


/*
 * The tag's text as the request gives it, still encoded: the query argument
 * of its exact name, named once, or the configured value.  NGX_DECLINED with
 * the reason in ctx when the query names it ambiguously.
 */

static ngx_int_t
ngx_http_zelvor_tag_get_tag(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, ngx_str_t *raw)
{
    int                              found;
    size_t                           len;
    const char                      *value;
    ZelvorStatus                     status;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

    if (zlcf->argument.len == 0) {
        return ngx_http_complex_value(r, zlcf->from, raw);
    }

    status = zelvor_query_argument((const char *) r->args.data, r->args.len,
                                   (const char *) zlcf->argument.data,
                                   zlcf->argument.len, &value, &len, &found);

    ngx_log_debug3(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: argument \"%V\": status %d, found %d",
                   &zlcf->argument, status, found);

    if (status != ZELVOR_OK) {
        ctx->reason_len = ngx_snprintf(ctx->reason,
                                       NGX_HTTP_ZELVOR_TAG_REASON_LEN,
                                       "install tag refused: %s",
                                       zelvor_status_text(status))
                          - ctx->reason;
        return NGX_DECLINED;
    }

    raw->data = (u_char *) value;
    raw->len = found ? len : 0;

    return NGX_OK;
}


/*
 * Decodes the tag as a form sends it and checks it by the stub's rules;
 * leaves in ctx->text the bytes to stamp (none without a tag).
 */

static ngx_int_t
ngx_http_zelvor_tag_check_tag(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, ngx_str_t *raw)
{
    char                            *decoded;
    size_t                           len, bad;
    u_char                          *p, *last;
    ZelvorStatus                     status;
    ZelvorTagVerdict                 verdict;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

    p = ctx->reason;
    last = ctx->reason + NGX_HTTP_ZELVOR_TAG_REASON_LEN;

    decoded = ngx_pnalloc(r->pool, raw->len + 1);
    if (decoded == NULL) {
        return NGX_ERROR;
    }

    status = zelvor_form_decode((const char *) raw->data, raw->len, decoded,
                                &len, &bad);

    if (status != ZELVOR_OK) {
        p = ngx_slprintf(p, last, "install tag refused: %s (byte %uz of the "
                         "encoded tag)", zelvor_status_text(status), bad);
        ctx->reason_len = p - ctx->reason;
        return NGX_DECLINED;
    }

    if (len == 0) {
        if (zlcf->empty == NGX_HTTP_ZELVOR_TAG_EMPTY_REFUSE) {
            p = ngx_slprintf(p, last, "install tag refused: "
                             "this download needs a tag");
            ctx->reason_len = p - ctx->reason;
            return NGX_DECLINED;
        }

        return NGX_OK;
    }

    ctx->text.data = ngx_pnalloc(r->pool, len);
    if (ctx->text.data == NULL) {
        return NGX_ERROR;
    }

    verdict = zelvor_check_tag_text(decoded, len, (unsigned) zlcf->code_page,
                                    (char *) ctx->text.data, len,
                                    &ctx->text.len);

    ngx_log_debug3(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: %uz bytes decoded, status %d, %uz to stamp",
                   len, verdict.status, ctx->text.len);

    if (verdict.status != ZELVOR_OK) {
        p = ngx_slprintf(p, last, "install tag refused: %s (character %uz: "
                         "U+%04XD)", zelvor_status_text(verdict.status),
                         verdict.position, verdict.character);
        ctx->reason_len = p - ctx->reason;
        return NGX_DECLINED;
    }

    return NGX_OK;
}


/*
 * Sends 400 with the reason in ctx as a one-line plain-text body, so that a
 * client or a person reading a log sees why the request was refused.
 */

static ngx_int_t
ngx_http_zelvor_tag_refuse(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    ngx_int_t     rc;
    ngx_buf_t    *b;
    ngx_chain_t   out;

    ngx_log_error(NGX_LOG_INFO, r->connection->log, 0, "zelvor_tag: %*s",
                  ctx->reason_len, ctx->reason);

    r->headers_out.status = NGX_HTTP_BAD_REQUEST;
    r->headers_out.content_length_n = ctx->reason_len + 1;
    ngx_str_set(&r->headers_out.content_type, "text/plain");
    r->headers_out.content_type_len = r->headers_out.content_type.len;
    r->headers_out.content_type_lowcase = NULL;

    rc = ngx_http_send_header(r);

    if (rc == NGX_ERROR || rc > NGX_OK || r->header_only) {
        return rc;
    }

    b = ngx_create_temp_buf(r->pool, ctx->reason_len + 1);
    if (b == NULL) {
        return NGX_ERROR;
    }

    b->last = ngx_cpymem(b->last, ctx->reason, ctx->reason_len);
    *b->last++ = LF;
    b->last_buf = (r == r->main) ? 1 : 0;
    b->last_in_chain = 1;

    out.buf = b;
    out.next = NULL;

    return ngx_http_output_filter(r, &out);
}


/* the file */


static void
ngx_http_zelvor_tag_identity_of(ngx_file_info_t *fi,
    ngx_http_zelvor_tag_identity_t *id)
{
    id->device = fi->st_dev;
    id->inode = fi->st_ino;
    id->size = fi->st_size;
    id->mtime = fi->st_mtim;
    id->ctime = fi->st_ctim;
}


static ngx_uint_t
ngx_http_zelvor_tag_same(ngx_http_zelvor_tag_identity_t *a,
    ngx_http_zelvor_tag_identity_t *b)
{
    return a->device == b->device
           && a->inode == b->inode
           && a->size == b->size
           && a->mtime.tv_sec == b->mtime.tv_sec
           && a->mtime.tv_nsec == b->mtime.tv_nsec
           && a->ctime.tv_sec == b->ctime.tv_sec
           && a->ctime.tv_nsec == b->ctime.tv_nsec;
}


/*
 * A write sets a file's change time from the kernel's coarse clock, in steps
 * of a clock tick (a second on a file system that keeps whole seconds): a
 * write in the same step as the one the identity was taken after leaves the
 * identity as it was.  The identity is settled when the coarse clock, read
 * before it was taken, is past that step; otherwise this returns how long
 * to wait, in milliseconds.
 */

static ngx_msec_t
ngx_http_zelvor_tag_settle_delay(ngx_http_zelvor_tag_identity_t *id,
    struct timespec *before)
{
    time_t  sec;
    long    nsec;

    sec = id->ctime.tv_sec;
    nsec = id->ctime.tv_nsec;

    if (nsec == 0 && id->mtime.tv_nsec == 0) {
        sec++;
    }

    if (before->tv_sec > sec
        || (before->tv_sec == sec && before->tv_nsec > nsec))
    {
        return 0;
    }

    if (sec - before->tv_sec > 2) {
        /* a change time in the future (the clock was set back) */
        return 0;
    }

    return (ngx_msec_t) ((sec - before->tv_sec) * 1000
                         + (nsec - before->tv_nsec) / 1000000 + 1);
}


/*
 * Opens the configured file for this request, kept open until the response
 * ends, so that a stub renamed over meanwhile changes nothing of it.  The path
 * is the configured one: nothing of the request names a file.
 */

static ngx_int_t
ngx_http_zelvor_tag_open(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    ngx_err_t                        err;
    ngx_pool_cleanup_t              *cln;
    ngx_pool_cleanup_file_t         *clnf;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: open \"%V\"", &zlcf->stub);

    cln = ngx_pool_cleanup_add(r->pool, sizeof(ngx_pool_cleanup_file_t));
    if (cln == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    ctx->fd = ngx_open_file(zlcf->stub.data, NGX_FILE_RDONLY|NGX_FILE_NONBLOCK,
                            NGX_FILE_OPEN, 0);

    if (ctx->fd == NGX_INVALID_FILE) {
        err = ngx_errno;

        ngx_log_error(NGX_LOG_ERR, r->connection->log, err,
                      "zelvor_tag: " ngx_open_file_n " \"%V\" failed",
                      &zlcf->stub);

        if (err == NGX_ENOENT || err == NGX_ENOTDIR) {
            return NGX_HTTP_NOT_FOUND;
        }

        if (err == NGX_EACCES) {
            return NGX_HTTP_FORBIDDEN;
        }

        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    cln->handler = ngx_pool_cleanup_file;
    clnf = cln->data;

    clnf->fd = ctx->fd;
    clnf->name = zlcf->stub.data;
    clnf->log = r->pool->log;

    return ngx_http_zelvor_tag_identify(r, ctx);
}


/*
 * Takes the identity of the file the request opened: NGX_OK when it is
 * settled, NGX_AGAIN when the request waits for it to settle.
 */

static ngx_int_t
ngx_http_zelvor_tag_identify(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    ngx_msec_t                       delay;
    struct timespec                  before;
    ngx_file_info_t                  fi;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

    (void) clock_gettime(CLOCK_REALTIME_COARSE, &before);

    if (ngx_fd_info(ctx->fd, &fi) == NGX_FILE_ERROR) {
        ngx_log_error(NGX_LOG_CRIT, r->connection->log, ngx_errno,
                      "zelvor_tag: " ngx_fd_info_n " \"%V\" failed",
                      &zlcf->stub);
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    if (!ngx_is_file(&fi)) {
        ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                      "zelvor_tag: \"%V\" is not a regular file", &zlcf->stub);
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    ngx_http_zelvor_tag_identity_of(&fi, &ctx->identity);

    delay = ngx_http_zelvor_tag_settle_delay(&ctx->identity, &before);

    ngx_log_debug3(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: size %O, inode %uL, settles in %M ms",
                   ctx->identity.size, (uint64_t) ctx->identity.inode, delay);

    if (delay == 0) {
        return NGX_OK;
    }

    if (ngx_current_msec - ctx->start > NGX_HTTP_ZELVOR_TAG_SETTLE_LIMIT) {
        ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                      "zelvor_tag: \"%V\" keeps changing; replace the stub "
                      "by renaming a new file over it", &zlcf->stub);
        return NGX_HTTP_SERVICE_UNAVAILABLE;
    }

    ctx->wait.handler = ngx_http_zelvor_tag_settle_handler;
    ngx_add_timer(&ctx->wait, delay);

    return NGX_AGAIN;
}


static void
ngx_http_zelvor_tag_settle_handler(ngx_event_t *ev)
{
    ngx_int_t                   rc;
    ngx_connection_t           *c;
    ngx_http_request_t         *r;
    ngx_http_zelvor_tag_ctx_t  *ctx;

    r = ev->data;
    c = r->connection;
    ctx = ngx_http_get_module_ctx(r, ngx_http_zelvor_tag_module);

    ngx_http_set_log_request(c->log, r);

    ngx_log_debug0(NGX_LOG_DEBUG_HTTP, c->log, 0, "zelvor tag: settled?");

    rc = ngx_http_zelvor_tag_identify(r, ctx);

    if (rc == NGX_AGAIN) {
        return;
    }

    if (rc == NGX_OK) {
        rc = ngx_http_zelvor_tag_serve(r, ctx);
    }

    ngx_http_finalize_request(r, rc);
    ngx_http_run_posted_requests(c);
}


/* the version */


static void
ngx_http_zelvor_tag_free_version(ngx_http_zelvor_tag_version_t *version)
{
    if (version == NULL) {
        return;
    }

    ngx_free(version->table_bytes);
    ngx_free(version->head);
    ngx_free(version);
}


/*
 * The digest that names a version's content: the signature in the
 * certificate table covers every byte of the file but the CheckSum, the
 * certificate directory's entry and the table, so those and the table's
 * bytes name the file.
 */

static void
ngx_http_zelvor_tag_digest_version(ngx_http_zelvor_tag_version_t *version)
{
    u_char       fields[32], *p;
    ngx_sha1_t   sha1;

    p = fields;
    p = ngx_cpymem(p, &version->table.fileSize, 8);
    p = ngx_cpymem(p, &version->table.offset, 8);
    p = ngx_cpymem(p, &version->table.size, 8);
    p = ngx_cpymem(p, &version->table.checksum, 4);
    (void) ngx_cpymem(p, &version->table.directorySize, 4);

    ngx_sha1_init(&sha1);
    ngx_sha1_update(&sha1, fields, sizeof(fields));
    ngx_sha1_update(&sha1, version->table_bytes, (size_t) version->table.size);
    ngx_sha1_final(version->digest, &sha1);
}


/*
 * Reads what stamping needs of the version open at ctx->fd: its headers and
 * its certificate table.  A file that cannot be stamped gives a version
 * with its status alone.  NULL when memory or a read fails.
 */

static ngx_http_zelvor_tag_version_t *
ngx_http_zelvor_tag_read_version(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    size_t                           size;
    ngx_log_t                       *log;
    ngx_http_zelvor_tag_version_t   *version;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);
    log = r->connection->log;

    version = ngx_calloc(sizeof(ngx_http_zelvor_tag_version_t), log);
    if (version == NULL) {
        return NULL;
    }

    version->identity = ctx->identity;
    size = (size_t) ngx_min(ctx->identity.size,
                            (off_t) ZELVOR_STAMP_HEAD_SIZE);

    version->head = ngx_alloc(size + 1, log);
    if (version->head == NULL) {
        goto failed;
    }

    if (ngx_http_zelvor_tag_read(ctx->fd, version->head, size, 0) != NGX_OK) {
        ngx_log_error(NGX_LOG_ERR, log, ngx_errno,
                      "zelvor_tag: cannot read the headers of \"%V\"",
                      &zlcf->stub);
        goto failed;
    }

    version->status = zelvor_stamp_find_table(version->head, size,
                                              (uint64_t) ctx->identity.size,
                                              &version->table);

    if (version->status != ZELVOR_OK) {
        ngx_log_error(NGX_LOG_WARN, log, 0,
                      "zelvor_tag: \"%V\" cannot be stamped: %s; it is sent "
                      "untagged, without an ETag",
                      &zlcf->stub, zelvor_status_text(version->status));
        return version;
    }

    version->head_len = zelvor_stamp_header_fields_end(&version->table);

    /* find_table bounds the table by the file's size and the table limit */

    version->table_bytes = ngx_alloc((size_t) version->table.size + 1, log);
    if (version->table_bytes == NULL) {
        goto failed;
    }

    if (ngx_http_zelvor_tag_read(ctx->fd, version->table_bytes,
                                 (size_t) version->table.size,
                                 (off_t) version->table.offset)
        != NGX_OK)
    {
        ngx_log_error(NGX_LOG_ERR, log, ngx_errno,
                      "zelvor_tag: cannot read the certificate table of "
                      "\"%V\"", &zlcf->stub);
        goto failed;
    }

    ngx_http_zelvor_tag_digest_version(version);

    return version;

failed:

    ngx_http_zelvor_tag_free_version(version);
    return NULL;
}


/*
 * This process's record of the version open at ctx->fd: the one it kept of
 * the configured stub when the identity matches, else one read now, which
 * replaces it.  Responses under way hold nothing of the record.
 */

static ngx_http_zelvor_tag_version_t *
ngx_http_zelvor_tag_find_version(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    ngx_uint_t                       i;
    ngx_http_zelvor_tag_kept_t      *kept;
    ngx_http_zelvor_tag_version_t   *version;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

    if (ngx_http_zelvor_tag_kept == NULL) {
        return NULL;
    }

    kept = ngx_http_zelvor_tag_kept->elts;

    for (i = 0; i < ngx_http_zelvor_tag_kept->nelts; i++) {
        if (kept[i].stub->len == zlcf->stub.len
            && ngx_strncmp(kept[i].stub->data, zlcf->stub.data,
                           zlcf->stub.len) == 0)
        {
            break;
        }
    }

    if (i == ngx_http_zelvor_tag_kept->nelts) {
        kept = ngx_array_push(ngx_http_zelvor_tag_kept);
        if (kept == NULL) {
            return NULL;
        }

        kept->stub = &zlcf->stub;
        kept->version = NULL;

    } else {
        kept = &kept[i];
    }

    if (kept->version != NULL
        && ngx_http_zelvor_tag_same(&kept->version->identity, &ctx->identity))
    {
        return kept->version;
    }

    ngx_log_debug0(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: reading a new version");

    version = ngx_http_zelvor_tag_read_version(r, ctx);
    if (version == NULL) {
        return NULL;
    }

    ngx_http_zelvor_tag_free_version(kept->version);
    kept->version = version;

    return version;
}


/*
 * The response's pieces in ctx: for a tag, the stamped headers as one memory
 * piece and the plan's pieces after them; without one, the whole file.
 */

static ngx_int_t
ngx_http_zelvor_tag_plan(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, ngx_http_zelvor_tag_version_t *version)
{
    u_char                          *tail, *head;
    size_t                           capacity;
    ZelvorStatus                     status;
    ZelvorStampPlan                 *plan;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    if (ctx->text.len == 0) {
        ctx->pieces[0].sourceOffset = 0;
        ctx->pieces[0].length = (uint64_t) ctx->identity.size;
        ctx->pieces[0].bytes = NULL;
        ctx->npieces = (ctx->identity.size > 0) ? 1 : 0;
        ctx->size = ctx->identity.size;
        return NGX_OK;
    }

    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

    /*
     * the plan points into itself and into the tail: both live as long as
     * the response, in the request's pool
     */

    capacity = ZELVOR_STAMP_TAIL_CAPACITY(ctx->text.len);

    plan = ngx_palloc(r->pool, sizeof(ZelvorStampPlan));
    tail = ngx_pnalloc(r->pool, capacity);
    head = ngx_pnalloc(r->pool, version->head_len);

    if (plan == NULL || tail == NULL || head == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    status = zelvor_stamp_plan(&version->table, version->table_bytes,
                               (const char *) ctx->text.data, ctx->text.len,
                               tail, capacity, plan);

    if (status == ZELVOR_OK) {
        status = zelvor_stamp_head(plan, version->head, version->head_len,
                                   head);
    }

    if (status != ZELVOR_OK) {
        ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                      "zelvor_tag: cannot stamp \"%V\": %s", &zlcf->stub,
                      zelvor_status_text(status));
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    ctx->pieces[0].sourceOffset = 0;
    ctx->pieces[0].length = version->head_len;
    ctx->pieces[0].bytes = head;
    ctx->npieces = 1 + zelvor_stamp_pieces_from(plan, version->head_len,
                                                &ctx->pieces[1]);
    ctx->size = (off_t) plan->outputSize;

    return NGX_OK;
}


/* Finds the version and plans the response from it. */

static ngx_int_t
ngx_http_zelvor_tag_prepare(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    ngx_http_zelvor_tag_version_t   *version;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    version = ngx_http_zelvor_tag_find_version(r, ctx);
    if (version == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    if (version->status == ZELVOR_OK) {
        ngx_memcpy(ctx->digest, version->digest, sizeof(ctx->digest));
        ctx->has_digest = 1;

    } else if (ctx->text.len > 0) {
        zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

        ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                      "zelvor_tag: \"%V\" cannot be stamped: %s",
                      &zlcf->stub, zelvor_status_text(version->status));
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    return ngx_http_zelvor_tag_plan(r, ctx, version);
}


/* the headers */


static ngx_int_t
ngx_http_zelvor_tag_add_header(ngx_http_request_t *r, char *key,
    ngx_str_t *value, ngx_table_elt_t **slot)
{
    ngx_table_elt_t  *h;

    h = ngx_list_push(&r->headers_out.headers);
    if (h == NULL) {
        return NGX_ERROR;
    }

    h->hash = 1;
#if (nginx_version >= 1023000)
    h->next = NULL;
#endif
    h->key.data = (u_char *) key;
    h->key.len = ngx_strlen(key);
    h->value = *value;
    h->lowcase_key = NULL;

    if (slot != NULL) {
        *slot = h;
    }

    return NGX_OK;
}


/*
 * The entity tag names the bytes: the stamped file's size, the digest of the
 * version's content and, for a tag, the MD5 of the stamped text.
 */

static ngx_int_t
ngx_http_zelvor_tag_set_etag(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    u_char     *p, tag[16];
    ngx_md5_t   md5;
    ngx_str_t   value;

    value.data = ngx_pnalloc(r->pool, NGX_OFF_T_LEN + 2 * sizeof(ctx->digest)
                                      + 2 * sizeof(tag) + 4);
    if (value.data == NULL) {
        return NGX_ERROR;
    }

    p = ngx_sprintf(value.data, "\"%xO-", ctx->size);
    p = ngx_hex_dump(p, ctx->digest, sizeof(ctx->digest));

    if (ctx->text.len > 0) {
        ngx_md5_init(&md5);
        ngx_md5_update(&md5, ctx->text.data, ctx->text.len);
        ngx_md5_final(tag, &md5);

        *p++ = '-';
        p = ngx_hex_dump(p, tag, sizeof(tag));
    }

    *p++ = '"';
    value.len = p - value.data;

    return ngx_http_zelvor_tag_add_header(r, "ETag", &value,
                                          &r->headers_out.etag);
}


/*
 * A date names no content: two builds may share a modification time.  A 304
 * needs If-None-Match, a range an If-Range with the response's entity tag,
 * and If-Unmodified-Since without If-Match fails.
 */

static ngx_int_t
ngx_http_zelvor_tag_conditions(ngx_http_request_t *r)
{
    ngx_str_t  *if_range;

    if (r->headers_in.if_unmodified_since != NULL
        && r->headers_in.if_match == NULL)
    {
        return NGX_HTTP_PRECONDITION_FAILED;
    }

    r->headers_in.if_unmodified_since = NULL;
    r->headers_in.if_modified_since = NULL;

    if (r->headers_in.if_range != NULL) {
        if_range = &r->headers_in.if_range->value;

        if (if_range->len < 2 || if_range->data[if_range->len - 1] != '"') {
            r->headers_in.range = NULL;
        }
    }

    return NGX_OK;
}


static ngx_int_t
ngx_http_zelvor_tag_set_headers(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

    r->headers_out.status = NGX_HTTP_OK;
    r->headers_out.content_length_n = ctx->size;
    r->headers_out.last_modified_time = ctx->identity.mtime.tv_sec;

    ngx_str_set(&r->headers_out.content_type, "application/octet-stream");
    r->headers_out.content_type_len = r->headers_out.content_type.len;
    r->headers_out.content_type_lowcase = NULL;

    if (ctx->has_digest && ngx_http_zelvor_tag_set_etag(r, ctx) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    if (ngx_http_zelvor_tag_add_header(r, "Content-Disposition",
                                       &zlcf->disposition, NULL)
        != NGX_OK)
    {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    if (zlcf->cache_control.len > 0
        && ngx_http_zelvor_tag_add_header(r, "Cache-Control",
                                          &zlcf->cache_control, NULL)
           != NGX_OK)
    {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    if (zlcf->vary.len > 0
        && ngx_http_zelvor_tag_add_header(r, "Vary", &zlcf->vary, NULL)
           != NGX_OK)
    {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    /*
     * nginx's range filter cuts the pieces; several ranges would need the
     * response in one buffer
     */

    r->allow_ranges = 1;
    r->single_range = 1;

    return ngx_http_zelvor_tag_conditions(r);
}


/* the body */


static ngx_uint_t
ngx_http_zelvor_tag_loopback(struct sockaddr *sa)
{
    struct sockaddr_in   *sin;
#if (NGX_HAVE_INET6)
    struct sockaddr_in6  *sin6;
#endif

    switch (sa->sa_family) {

    case AF_INET:
        sin = (struct sockaddr_in *) sa;
        return (ntohl(sin->sin_addr.s_addr) >> 24) == 127;

#if (NGX_HAVE_INET6)
    case AF_INET6:
        sin6 = (struct sockaddr_in6 *) sa;
        return IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr)
               || (IN6_IS_ADDR_V4MAPPED(&sin6->sin6_addr)
                   && sin6->sin6_addr.s6_addr[12] == 127);
#endif

    default:
        /* a UNIX-domain socket: the client is on this machine */
        return 1;
    }
}


/*
 * Whether the response sends the file by reference (sendfile): its pages
 * go to the socket, and bytes sent so stay the file's until the client has
 * them.  Only to a client that acknowledges from another machine: a client
 * on this one holds what it has not read yet as those pages, and one whose
 * round trip is shorter than zelvor_tag_near may be on this one, in another
 * network namespace.  The others get copies, which the module reads.
 */

static ngx_uint_t
ngx_http_zelvor_tag_by_reference(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    socklen_t                        len;
    struct tcp_info                  ti;
    ngx_connection_t                *c;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    c = r->connection;
    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

    if (!c->sendfile || r->stream != NULL || r != r->main
        || ngx_http_zelvor_tag_loopback(c->sockaddr))
    {
        return 0;
    }

#if (NGX_SSL || NGX_COMPAT)
    if (c->ssl != NULL) {
        return 0;
    }
#endif

    len = sizeof(struct tcp_info);

    if (getsockopt(c->fd, IPPROTO_TCP, TCP_INFO, &ti, &len) == -1) {
        return 0;
    }

    ngx_log_debug1(NGX_LOG_DEBUG_HTTP, c->log, 0,
                   "zelvor tag: round trip %uD us", ti.tcpi_rtt);

    if (ti.tcpi_rtt < zlcf->near * 1000) {
        return 0;
    }

    ctx->first_delay = ngx_max(ti.tcpi_rtt / 2000, 1);
    ctx->delay = ctx->first_delay;

    return 1;
}


/* Reads [from, to) of the stamped file into `p`. */

static ngx_int_t
ngx_http_zelvor_tag_fill(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, off_t from, off_t to, u_char *p)
{
    off_t              at, start, end;
    size_t             i;
    ZelvorStampPiece  *piece;

    at = 0;

    for (i = 0; i < ctx->npieces && at < to; i++) {
        piece = &ctx->pieces[i];
        start = ngx_max(at, from);
        end = ngx_min(at + (off_t) piece->length, to);

        if (start < end && piece->bytes != NULL) {
            ngx_memcpy(p + (start - from), piece->bytes + (start - at),
                       (size_t) (end - start));

        } else if (start < end) {
            if (ngx_http_zelvor_tag_read(ctx->fd, p + (start - from),
                                         (size_t) (end - start),
                                         (off_t) piece->sourceOffset
                                         + (start - at))
                != NGX_OK)
            {
                /* a file truncated under the read: said as a change */
                if (ngx_http_zelvor_tag_changed(r, ctx)) {
                    return NGX_ERROR;
                }

                ngx_log_error(NGX_LOG_CRIT, r->connection->log, ngx_errno,
                              "zelvor_tag: cannot read the stub");
                return NGX_ERROR;
            }
        }

        at += (off_t) piece->length;
    }

    return NGX_OK;
}


/* [from, to) of the stamped file as one memory buffer, read at once */

static ngx_chain_t *
ngx_http_zelvor_tag_copy(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, off_t from, off_t to)
{
    ngx_buf_t    *b;
    ngx_chain_t  *cl;

    cl = ngx_alloc_chain_link(r->pool);
    b = (to > from) ? ngx_create_temp_buf(r->pool, (size_t) (to - from))
                    : ngx_calloc_buf(r->pool);

    if (cl == NULL || b == NULL) {
        return NULL;
    }

    if (to > from) {
        if (ngx_http_zelvor_tag_fill(r, ctx, from, to, b->pos) != NGX_OK) {
            return NULL;
        }

        b->last = b->pos + (to - from);
    }

    cl->buf = b;
    cl->next = NULL;

    return cl;
}


/* [at, end) of the piece that begins at `at`, as a buffer of its own */

static ngx_chain_t *
ngx_http_zelvor_tag_piece(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, ZelvorStampPiece *piece, off_t at,
    off_t end)
{
    ngx_buf_t                       *b;
    ngx_chain_t                     *cl;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    cl = ngx_alloc_chain_link(r->pool);
    b = ngx_calloc_buf(r->pool);

    if (cl == NULL || b == NULL) {
        return NULL;
    }

    if (piece->bytes != NULL) {
        b->pos = (u_char *) piece->bytes;
        b->last = b->pos + (end - at);
        b->memory = 1;

    } else {
        b->file = ngx_pcalloc(r->pool, sizeof(ngx_file_t));
        if (b->file == NULL) {
            return NULL;
        }

        zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

        b->file->fd = ctx->fd;
        b->file->name = zlcf->stub;
        b->file->log = r->connection->log;
        b->file_pos = (off_t) piece->sourceOffset;
        b->file_last = b->file_pos + (end - at);
        b->in_file = 1;
    }

    cl->buf = b;
    cl->next = NULL;

    return cl;
}


/*
 * The buffers of [0, end) of the stamped file, the pieces as they are:
 * memory for the changed bytes, the file for the rest.  Those before `from`
 * only count for nginx's range filter, which drops them.  Returns the last
 * link, or NULL with *out NULL for an empty range, or NGX_CHAIN_ERROR.
 */

static ngx_chain_t *
ngx_http_zelvor_tag_pieces(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, off_t from, off_t end, ngx_chain_t **out)
{
    off_t          at;
    size_t         i;
    ngx_chain_t   *cl, **ll;

    cl = NULL;
    ll = out;
    at = 0;

    for (i = 0; i < ctx->npieces && at < end; i++) {
        cl = ngx_http_zelvor_tag_piece(r, ctx, &ctx->pieces[i], at,
                                       ngx_min(at + (off_t) ctx->pieces[i]
                                                    .length, end));
        if (cl == NULL) {
            return NGX_CHAIN_ERROR;
        }

        if (cl->buf->in_file && at + ngx_buf_size(cl->buf) > from) {
            ctx->referenced = 1;
        }

        *ll = cl;
        ll = &cl->next;
        at += (off_t) ctx->pieces[i].length;
    }

    return cl;
}


/*
 * Sending by reference: the pieces through the lead-out, then the lead-out,
 * a copy of the bytes before the held-back ones, flushed so that the client
 * has every byte before those to acknowledge.
 */

static ngx_int_t
ngx_http_zelvor_tag_by_reference_chain(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, off_t from, ngx_chain_t **out)
{
    off_t         lead;
    ngx_chain_t  *cl;

    lead = ngx_max(from, ctx->hold - NGX_HTTP_ZELVOR_TAG_LEAD_OUT);

    cl = ngx_http_zelvor_tag_pieces(r, ctx, from, lead, out);
    if (cl == NGX_CHAIN_ERROR) {
        return NGX_ERROR;
    }

    if (lead < ctx->hold) {
        ctx->lead_out = (size_t) (ctx->hold - lead);

        if (cl == NULL) {
            cl = ngx_http_zelvor_tag_copy(r, ctx, lead, ctx->hold);
            *out = cl;

        } else {
            cl->next = ngx_http_zelvor_tag_copy(r, ctx, lead, ctx->hold);
            cl = cl->next;
        }

        if (cl == NULL) {
            return NGX_ERROR;
        }
    }

    if (cl != NULL) {
        cl->buf->flush = 1;
    }

    ctx->by_reference = ctx->referenced;
    ctx->pos = ctx->hold;

    return NGX_OK;
}


/*
 * Sends [from, to): the bytes before the held-back ones by reference, or
 * as copies the body filter reads and checks one chunk at a time; the last
 * bytes, read now, wait in ctx->tail.
 */

static ngx_int_t
ngx_http_zelvor_tag_send_body(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    off_t         from, to;
    ngx_chain_t  *out;

    from = 0;
    to = ctx->size;

    if (r->headers_out.status == NGX_HTTP_PARTIAL_CONTENT) {
        from = r->headers_out.content_offset;
        to = from + r->headers_out.content_length_n;
    }

    ctx->hold = to - ngx_min(to - from, NGX_HTTP_ZELVOR_TAG_HOLD);
    ctx->pos = from;
    ctx->by_reference = ngx_http_zelvor_tag_by_reference(r, ctx);

    out = NULL;

    if (ctx->by_reference) {
        if (ngx_http_zelvor_tag_by_reference_chain(r, ctx, from, &out)
            != NGX_OK)
        {
            return NGX_ERROR;
        }

    } else if (ngx_http_zelvor_tag_pieces(r, ctx, from, from, &out)
               == NGX_CHAIN_ERROR)
    {
        return NGX_ERROR;
    }

    ctx->tail = ngx_http_zelvor_tag_copy(r, ctx, ctx->hold, to);
    if (ctx->tail == NULL) {
        return NGX_ERROR;
    }

    ctx->tail->buf->last_buf = (r == r->main) ? 1 : 0;
    ctx->tail->buf->last_in_chain = 1;

    ngx_log_debug5(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: %O-%O %s, held from %O, lead-out %uz",
                   from, to, ctx->by_reference ? "by reference" : "copied",
                   ctx->hold, ctx->lead_out);

    r->connection->log->action = "sending stamped installer";
    ctx->checking = 1;

    return ngx_http_output_filter(r, out);
}


static ngx_int_t
ngx_http_zelvor_tag_serve(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    ngx_int_t  rc;

    rc = ngx_http_zelvor_tag_prepare(r, ctx);
    if (rc != NGX_OK) {
        return rc;
    }

    rc = ngx_http_zelvor_tag_set_headers(r, ctx);
    if (rc != NGX_OK) {
        return rc;
    }

    ngx_log_debug2(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: sending %O bytes, %uz pieces",
                   ctx->size, ctx->npieces);

    rc = ngx_http_send_header(r);

    if (rc == NGX_ERROR || rc > NGX_OK || r->header_only) {
        return rc;
    }

    return ngx_http_zelvor_tag_send_body(r, ctx);
}


static ngx_int_t
ngx_http_zelvor_tag_handler(ngx_http_request_t *r)
{
    ngx_int_t                   rc;
    ngx_str_t                   raw;
    ngx_http_zelvor_tag_ctx_t  *ctx;

    rc = ngx_http_zelvor_tag_check_method(r);
    if (rc != NGX_OK) {
        return rc;
    }

    ctx = ngx_http_zelvor_tag_create_ctx(r);
    if (ctx == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    /* the tag: everything about it is checked before the file is touched */

    rc = ngx_http_zelvor_tag_get_tag(r, ctx, &raw);

    if (rc == NGX_OK) {
        rc = ngx_http_zelvor_tag_check_tag(r, ctx, &raw);
    }

    if (rc == NGX_DECLINED) {
        return ngx_http_zelvor_tag_refuse(r, ctx);
    }

    if (rc != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    rc = ngx_http_zelvor_tag_open(r, ctx);

    if (rc == NGX_AGAIN) {
        r->main->count++;
        return NGX_DONE;
    }

    if (rc != NGX_OK) {
        return rc;
    }

    return ngx_http_zelvor_tag_serve(r, ctx);
}


/* sending */


/*
 * Whether the file is still the version the response opened.  A file
 * renamed over keeps the opened one whole; a file written in place does not,
 * and its bytes would mix two versions.
 */

static ngx_uint_t
ngx_http_zelvor_tag_changed(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    ngx_file_info_t                  fi;
    ngx_http_zelvor_tag_identity_t   now;
    ngx_http_zelvor_tag_loc_conf_t  *zlcf;

    if (ngx_fd_info(ctx->fd, &fi) != NGX_FILE_ERROR) {
        ngx_http_zelvor_tag_identity_of(&fi, &now);

        if (ngx_http_zelvor_tag_same(&now, &ctx->identity)) {
            return 0;
        }

        /*
         * A file renamed over (or deleted) loses its last name, which sets
         * its change time alone: the version stays, and is watched from the
         * new change time on.
         */

        now.ctime = ctx->identity.ctime;

        if (fi.st_nlink == 0
            && ngx_http_zelvor_tag_same(&now, &ctx->identity))
        {
            ctx->identity.ctime = fi.st_ctim;
            return 0;
        }
    }

    zlcf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);

    ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                  "zelvor_tag: \"%V\" was written to while it was being "
                  "sent; the response is cut off (replace the stub by "
                  "renaming a new file over it)", &zlcf->stub);

    return 1;
}


/*
 * The next chunk of copies: read, then checked, so that a byte it holds was
 * in the file while the file was still the version the response opened.
 */

static ngx_chain_t *
ngx_http_zelvor_tag_read_copy(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    off_t         end;
    ngx_buf_t    *b;
    ngx_chain_t  *cl;

    cl = ctx->free;

    if (cl != NULL) {
        ctx->free = cl->next;
        cl->next = NULL;

    } else {
        cl = ngx_alloc_chain_link(r->pool);
        if (cl == NULL) {
            return NULL;
        }

        cl->buf = ngx_create_temp_buf(r->pool, NGX_HTTP_ZELVOR_TAG_CHUNK);
        if (cl->buf == NULL) {
            return NULL;
        }

        cl->buf->tag = (ngx_buf_tag_t) &ngx_http_zelvor_tag_module;
        cl->next = NULL;
    }

    b = cl->buf;
    end = ngx_min(ctx->pos + NGX_HTTP_ZELVOR_TAG_CHUNK, ctx->hold);

    if (ngx_http_zelvor_tag_fill(r, ctx, ctx->pos, end, b->start) != NGX_OK
        || ngx_http_zelvor_tag_changed(r, ctx))
    {
        return NULL;
    }

    b->pos = b->start;
    b->last = b->start + (end - ctx->pos);
    ctx->pos = end;

    /*
     * pushed through at once: a TLS connection would keep the copy's last
     * bytes in its own buffer while the socket stays writable, and no event
     * would come to send the next copy
     */
    b->flush = 1;

    return cl;
}


/*
 * Sends copies while the socket takes them.  Returns the last rc of the
 * filters below: NGX_OK when they took everything given so far.
 */

static ngx_int_t
ngx_http_zelvor_tag_send_copies(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, ngx_int_t rc)
{
    ngx_chain_t  *cl;

    for ( ;; ) {
        cl = NULL;
        ngx_chain_update_chains(r->pool, &ctx->free, &ctx->busy, &cl,
                                (ngx_buf_tag_t) &ngx_http_zelvor_tag_module);

        if (rc != NGX_OK || ctx->pos == ctx->hold) {
            return rc;
        }

        cl = ngx_http_zelvor_tag_read_copy(r, ctx);
        if (cl == NULL) {
            return NGX_ERROR;
        }

        rc = ngx_http_next_body_filter(r, cl);

        if (rc == NGX_ERROR) {
            return NGX_ERROR;
        }

        ngx_chain_update_chains(r->pool, &ctx->free, &ctx->busy, &cl,
                                (ngx_buf_tag_t) &ngx_http_zelvor_tag_module);
    }
}


/*
 * Whether the client acknowledged every byte sent by reference: all the
 * socket still holds are the lead-out's copies.
 */

static ngx_int_t
ngx_http_zelvor_tag_delivered(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx)
{
    int  unacked;

    if (ioctl(r->connection->fd, SIOCOUTQ, &unacked) == -1) {
        ngx_log_error(NGX_LOG_ALERT, r->connection->log, ngx_socket_errno,
                      "zelvor_tag: ioctl(SIOCOUTQ) failed");
        return NGX_ERROR;
    }

    ngx_log_debug2(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: %d unacknowledged, lead-out %uz",
                   unacked, ctx->lead_out);

    ctx->unacked = (size_t) unacked;

    return ctx->unacked <= ctx->lead_out;
}


/*
 * Holds the last bytes back until every byte before them is safe from the
 * file (copies, or acknowledged), then sends them if the file is still the
 * version the response opened, and cuts the response otherwise.
 */

static ngx_int_t
ngx_http_zelvor_tag_hold(ngx_http_request_t *r,
    ngx_http_zelvor_tag_ctx_t *ctx, ngx_int_t rc)
{
    ngx_int_t     ready;
    ngx_chain_t  *tail;

    ready = (rc == NGX_OK && ctx->pos == ctx->hold);

    if (ready && ctx->by_reference) {
        ready = r->connection->buffered
                ? 0 : ngx_http_zelvor_tag_delivered(r, ctx);

        if (ready == NGX_ERROR) {
            return NGX_ERROR;
        }

        if (!ready && !r->connection->buffered && !ctx->wait.timer_set) {
            ctx->wait.handler = ngx_http_zelvor_tag_wait_handler;
            ngx_add_timer(&ctx->wait, ctx->delay);
        }
    }

    if (!ready) {
        r->buffered |= NGX_HTTP_ZELVOR_TAG_BUFFERED;
        return NGX_AGAIN;
    }

    if (ngx_http_zelvor_tag_changed(r, ctx)) {
        return NGX_ERROR;
    }

    ngx_log_debug0(NGX_LOG_DEBUG_HTTP, r->connection->log, 0,
                   "zelvor tag: the last bytes go");

    r->buffered &= ~NGX_HTTP_ZELVOR_TAG_BUFFERED;

    if (ctx->wait.timer_set) {
        ngx_del_timer(&ctx->wait);
    }

    tail = ctx->tail;
    ctx->tail = NULL;
    ctx->checking = 0;

    return ngx_http_next_body_filter(r, tail);
}


/*
 * Looks at the client's acknowledgements again; once they are complete (or
 * the look fails) nginx's writer passes the response through the filter,
 * which sends the last bytes or cuts the response.  Progress keeps the send
 * timeout from running out; its absence makes the looks rarer.
 */

static void
ngx_http_zelvor_tag_wait_handler(ngx_event_t *ev)
{
    size_t                      before;
    ngx_int_t                   rc;
    ngx_connection_t           *c;
    ngx_http_request_t         *r;
    ngx_http_zelvor_tag_ctx_t  *ctx;
    ngx_http_core_loc_conf_t   *clcf;

    r = ev->data;
    c = r->connection;
    ctx = ngx_http_get_module_ctx(r, ngx_http_zelvor_tag_module);

    ngx_http_set_log_request(c->log, r);

    before = ctx->unacked;
    rc = ngx_http_zelvor_tag_delivered(r, ctx);

    if (rc == 0) {
        if (ctx->unacked < before) {
            clcf = ngx_http_get_module_loc_conf(r, ngx_http_core_module);

            if (c->write->timer_set) {
                ngx_add_timer(c->write, clcf->send_timeout);
            }

            ctx->delay = ctx->first_delay;

        } else {
            ctx->delay = ngx_min(ctx->delay * 2,
                                 NGX_HTTP_ZELVOR_TAG_ACK_DELAY);
        }

        ngx_add_timer(ev, ctx->delay);
        return;
    }

    r->write_event_handler(r);
    ngx_http_run_posted_requests(c);
}


/*
 * Every piece of a response passes here, also when nginx resumes sending
 * after the socket drained: a response whose file changed is cut off, so
 * that the client sees an incomplete download rather than a mixed one.
 */

static ngx_int_t
ngx_http_zelvor_tag_body_filter(ngx_http_request_t *r, ngx_chain_t *in)
{
    ngx_int_t                   rc;
    ngx_http_zelvor_tag_ctx_t  *ctx;

    ctx = ngx_http_get_module_ctx(r, ngx_http_zelvor_tag_module);

    if (ctx == NULL || !ctx->checking) {
        return ngx_http_next_body_filter(r, in);
    }

    if (ngx_http_zelvor_tag_changed(r, ctx)) {
        return NGX_ERROR;
    }

    rc = ngx_http_next_body_filter(r, in);

    if (rc == NGX_ERROR || ngx_http_zelvor_tag_changed(r, ctx)) {
        return NGX_ERROR;
    }

    rc = ngx_http_zelvor_tag_send_copies(r, ctx, rc);

    if (rc == NGX_ERROR) {
        return NGX_ERROR;
    }

    return ngx_http_zelvor_tag_hold(r, ctx, rc);
}


/* Reads `size` bytes at `offset` whole, or fails. */

static ngx_int_t
ngx_http_zelvor_tag_read(ngx_fd_t fd, u_char *buf, size_t size, off_t offset)
{
    ssize_t  n;

    while (size > 0) {
        n = pread(fd, buf, size, offset);

        if (n == -1 && ngx_errno == NGX_EINTR) {
            continue;
        }

        if (n <= 0) {
            return NGX_ERROR;
        }

        buf += n;
        size -= (size_t) n;
        offset += n;
    }

    return NGX_OK;
}


/* the configuration */


static void *
ngx_http_zelvor_tag_create_loc_conf(ngx_conf_t *cf)
{
    ngx_http_zelvor_tag_loc_conf_t  *conf;

    conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_zelvor_tag_loc_conf_t));
    if (conf == NULL) {
        return NULL;
    }

    /*
     * set by ngx_pcalloc():
     *
     *     conf->stub = { 0, NULL };
     *     conf->cache_control = { 0, NULL };
     *     conf->filename = { 0, NULL };
     *     conf->argument = { 0, NULL };
     *     conf->vary = { 0, NULL };
     *     conf->disposition = { 0, NULL };
     *     conf->source = NGX_HTTP_ZELVOR_TAG_FROM_URL;
     */

    conf->from = NGX_CONF_UNSET_PTR;
    conf->code_page = NGX_CONF_UNSET_UINT;
    conf->empty = NGX_CONF_UNSET_UINT;
    conf->near = NGX_CONF_UNSET_MSEC;

    return conf;
}


/* whether `text` is a variable's name: letters, digits and underscores */

static ngx_uint_t
ngx_http_zelvor_tag_is_name(u_char *text, size_t len)
{
    u_char  c;
    size_t  i;

    if (len == 0) {
        return 0;
    }

    for (i = 0; i < len; i++) {
        c = (u_char) (text[i] | 0x20);

        if (!((c >= 'a' && c <= 'z') || (text[i] >= '0' && text[i] <= '9')
              || text[i] == '_'))
        {
            return 0;
        }
    }

    return 1;
}


/*
 * "Name-Of-It" from the $http_name_of_it of a request header, for Vary.
 */

static void
ngx_http_zelvor_tag_header_name(ngx_str_t *name)
{
    size_t  i;

    for (i = 0; i < name->len; i++) {
        if (name->data[i] == '_') {
            name->data[i] = '-';

        } else if (i == 0 || name->data[i - 1] == '-') {
            name->data[i] = ngx_toupper(name->data[i]);
        }
    }
}


/*
 * Where the tag comes from.  By default, and for a value that is exactly
 * one $arg_NAME, the module reads the query argument NAME itself, in that
 * letter case and named once ($arg_ matches any case and takes the first).
 * A tag from anything but the URL makes caches key or keep responses apart:
 * Vary for a request header, private for anything else.
 */

static char *
ngx_http_zelvor_tag_merge_source(ngx_conf_t *cf,
    ngx_http_zelvor_tag_loc_conf_t *conf)
{
    ngx_str_t  *v, name;

    if (conf->from == NULL) {
        ngx_str_set(&conf->argument, "tag");
        return NGX_CONF_OK;
    }

    v = &conf->from->value;

    if (conf->from->lengths == NULL) {
        /* a constant: the same tag for every request */
        return NGX_CONF_OK;
    }

    if (v->len > 5 && ngx_strncmp(v->data, "$arg_", 5) == 0
        && ngx_http_zelvor_tag_is_name(v->data + 5, v->len - 5))
    {
        conf->argument.data = v->data + 5;
        conf->argument.len = v->len - 5;
        return NGX_CONF_OK;
    }

    if (v->len > 6 && ngx_strncmp(v->data, "$http_", 6) == 0
        && ngx_http_zelvor_tag_is_name(v->data + 6, v->len - 6))
    {
        name.len = v->len - 6;
        name.data = ngx_pnalloc(cf->pool, name.len);
        if (name.data == NULL) {
            return NGX_CONF_ERROR;
        }

        ngx_memcpy(name.data, v->data + 6, name.len);
        ngx_http_zelvor_tag_header_name(&name);

        conf->source = NGX_HTTP_ZELVOR_TAG_FROM_HEADER;
        conf->vary = name;
        return NGX_CONF_OK;
    }

    conf->source = NGX_HTTP_ZELVOR_TAG_FROM_OTHER;

    return NGX_CONF_OK;
}


/*
 * Cache-Control: "private" leads it where the tag is neither in the URL nor
 * in a request header, and "public" then contradicts it.
 */

static char *
ngx_http_zelvor_tag_merge_cache_control(ngx_conf_t *cf,
    ngx_http_zelvor_tag_loc_conf_t *conf)
{
    u_char  *p;
    size_t   len;

    if (conf->source != NGX_HTTP_ZELVOR_TAG_FROM_OTHER) {
        return NGX_CONF_OK;
    }

    if (ngx_strlcasestrn(conf->cache_control.data,
                         conf->cache_control.data + conf->cache_control.len,
                         (u_char *) "public", 6 - 1)
        != NULL)
    {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "zelvor_tag_cache_control \"%V\" lets shared caches "
                           "keep downloads whose tag comes from \"%V\", which "
                           "is not in the URL", &conf->cache_control,
                           &conf->from->value);
        return NGX_CONF_ERROR;
    }

    len = sizeof("private") - 1;

    if (conf->cache_control.len > 0) {
        len += sizeof(", ") - 1 + conf->cache_control.len;
    }

    p = ngx_pnalloc(cf->pool, len);
    if (p == NULL) {
        return NGX_CONF_ERROR;
    }

    if (conf->cache_control.len > 0) {
        ngx_sprintf(p, "private, %V", &conf->cache_control);

    } else {
        ngx_memcpy(p, "private", len);
    }

    conf->cache_control.data = p;
    conf->cache_control.len = len;

    return NGX_CONF_OK;
}


/*
 * A file name fit for a quoted Content-Disposition parameter: printable
 * ASCII without a quote, a backslash or a path separator.
 */

static ngx_uint_t
ngx_http_zelvor_tag_plain_filename(ngx_str_t *name)
{
    u_char  c;
    size_t  i;

    if (name->len == 0 || name->len > 255) {
        return 0;
    }

    for (i = 0; i < name->len; i++) {
        c = name->data[i];

        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '/') {
            return 0;
        }
    }

    return 1;
}


static char *
ngx_http_zelvor_tag_merge_filename(ngx_conf_t *cf,
    ngx_http_zelvor_tag_loc_conf_t *conf)
{
    u_char  *slash;

    if (conf->filename.len == 0) {
        conf->filename = conf->stub;

        for ( ;; ) {
            slash = ngx_strlchr(conf->filename.data,
                                conf->filename.data + conf->filename.len,
                                '/');
            if (slash == NULL) {
                break;
            }

            conf->filename.len -= slash + 1 - conf->filename.data;
            conf->filename.data = slash + 1;
        }
    }

    if (!ngx_http_zelvor_tag_plain_filename(&conf->filename)) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "zelvor_tag_filename \"%V\" must be 1 to 255 "
                           "printable ASCII characters without '\"', '\\' "
                           "or '/'", &conf->filename);
        return NGX_CONF_ERROR;
    }

    conf->disposition.len = sizeof("attachment; filename=\"\"") - 1
                            + conf->filename.len;
    conf->disposition.data = ngx_pnalloc(cf->pool, conf->disposition.len);
    if (conf->disposition.data == NULL) {
        return NGX_CONF_ERROR;
    }

    ngx_sprintf(conf->disposition.data, "attachment; filename=\"%V\"",
                &conf->filename);

    return NGX_CONF_OK;
}


static char *
ngx_http_zelvor_tag_merge_loc_conf(ngx_conf_t *cf, void *parent, void *child)
{
    ngx_http_zelvor_tag_loc_conf_t  *prev = parent;
    ngx_http_zelvor_tag_loc_conf_t  *conf = child;

    ngx_conf_merge_ptr_value(conf->from, prev->from, NULL);
    ngx_conf_merge_uint_value(conf->code_page, prev->code_page, 0);
    ngx_conf_merge_uint_value(conf->empty, prev->empty,
                              NGX_HTTP_ZELVOR_TAG_EMPTY_SERVE);
    ngx_conf_merge_msec_value(conf->near, prev->near, 1);
    ngx_conf_merge_str_value(conf->cache_control, prev->cache_control, "");
    ngx_conf_merge_str_value(conf->filename, prev->filename, "");

    if (conf->stub.len == 0) {
        return NGX_CONF_OK;
    }

    if (ngx_http_zelvor_tag_merge_source(cf, conf) != NGX_CONF_OK
        || ngx_http_zelvor_tag_merge_cache_control(cf, conf) != NGX_CONF_OK
        || ngx_http_zelvor_tag_merge_filename(cf, conf) != NGX_CONF_OK)
    {
        return NGX_CONF_ERROR;
    }

    return NGX_CONF_OK;
}


static char *
ngx_http_zelvor_tag_stub(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_zelvor_tag_loc_conf_t *zlcf = conf;

    ngx_str_t                 *value;
    ngx_http_core_loc_conf_t  *clcf;

    if (zlcf->stub.data != NULL) {
        return "is duplicate";
    }

    value = cf->args->elts;

    if (value[1].len == 0) {
        return "needs a path";
    }

    zlcf->stub = value[1];

    /* a relative path is taken from nginx's prefix, as for its other files */

    if (ngx_conf_full_name(cf->cycle, &zlcf->stub, 0) != NGX_OK) {
        return NGX_CONF_ERROR;
    }

    clcf = ngx_http_conf_get_module_loc_conf(cf, ngx_http_core_module);
    clcf->handler = ngx_http_zelvor_tag_handler;

    return NGX_CONF_OK;
}


static char *
ngx_http_zelvor_tag_code_page(ngx_conf_t *cf, ngx_command_t *cmd, void *conf)
{
    ngx_http_zelvor_tag_loc_conf_t *zlcf = conf;

    ngx_int_t   n;
    ngx_str_t  *value;

    if (zlcf->code_page != NGX_CONF_UNSET_UINT) {
        return "is duplicate";
    }

    value = cf->args->elts;
    n = ngx_atoi(value[1].data, value[1].len);

    /* 0 allows printable ASCII only */

    if (n == NGX_ERROR || (n != 0 && !zelvor_code_page_known((unsigned) n))) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "zelvor_tag_code_page %V: %s", &value[1],
                           zelvor_status_text(ZELVOR_TAG_UNKNOWN_CODE_PAGE));
        return NGX_CONF_ERROR;
    }

    zlcf->code_page = (ngx_uint_t) n;

    return NGX_CONF_OK;
}


static ngx_int_t
ngx_http_zelvor_tag_init(ngx_conf_t *cf)
{
    ngx_http_next_body_filter = ngx_http_top_body_filter;
    ngx_http_top_body_filter = ngx_http_zelvor_tag_body_filter;

    return NGX_OK;
}


/* the process */


static ngx_int_t
ngx_http_zelvor_tag_init_process(ngx_cycle_t *cycle)
{
    ngx_http_zelvor_tag_kept = ngx_array_create(cycle->pool, 4,
                                          sizeof(ngx_http_zelvor_tag_kept_t));
    if (ngx_http_zelvor_tag_kept == NULL) {
        return NGX_ERROR;
    }

    return NGX_OK;
}


static void
ngx_http_zelvor_tag_exit_process(ngx_cycle_t *cycle)
{
    ngx_uint_t                   i;
    ngx_http_zelvor_tag_kept_t  *kept;

    if (ngx_http_zelvor_tag_kept == NULL) {
        return;
    }

    kept = ngx_http_zelvor_tag_kept->elts;

    for (i = 0; i < ngx_http_zelvor_tag_kept->nelts; i++) {
        ngx_http_zelvor_tag_free_version(kept[i].version);
        kept[i].version = NULL;
    }

    ngx_http_zelvor_tag_kept = NULL;
}
