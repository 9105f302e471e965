/* ngx_http_zelvor_tag_module: serves a signed installer with an install tag from the request stamped into it, without
   writing a file. A response is the stamping plan's pieces: memory buffers for the changed bytes, file buffers on the
   file opened for the request for the rest, so that nginx sends them with sendfile and serves ranges itself. */

#include <ngx_config.h>
#include <ngx_core.h>
#include <ngx_http.h>
#include <ngx_md5.h>

#include "handoff/TagTextCheck.h"
#include "pe/StampPlan.h"

/* What identifies a version of the stub: a file renamed into place, or rewritten, differs in one of these. */
typedef struct {
    dev_t device;
    ino_t inode;
    off_t size;
    time_t mtimeSeconds;
    long mtimeNanoseconds;
} ngx_http_zelvor_tag_identity_t;

/* What stamping needs of one version of the stub, read once per version and kept by the worker. */
typedef struct {
    ngx_http_zelvor_tag_identity_t identity;
    ZelvorStampStatus status; /* ZELVOR_STAMP_OK, or why this version cannot be stamped */
    ZelvorCertificateTable table;
    u_char* tableBytes; /* table.size bytes read at table.offset */
    /* The file's first bytes as read (at least headLength: through the last header field stamping changes). A
       response sends its first headLength bytes, stamped, as one memory buffer: as the plan's pieces (a few bytes
       from the file, four changed, a few more, four more), sent corked (tcp_nopush), they made a single download of
       a 64 MiB stub a third slower than the file sent as it is. */
    u_char* head;
    size_t headLength;
} ngx_http_zelvor_tag_version_t;

/* A response under way: the file it sends from and that file's identity when it was opened. */
typedef struct {
    ngx_fd_t fd;
    ngx_http_zelvor_tag_identity_t identity;
} ngx_http_zelvor_tag_ctx_t;

#define NGX_HTTP_ZELVOR_TAG_EMPTY_SERVE 0
#define NGX_HTTP_ZELVOR_TAG_EMPTY_REFUSE 1

typedef struct {
    ngx_str_t stub; /* the signed file; empty where the module is off */
    ngx_http_complex_value_t* from;
    ngx_uint_t codePage;
    ngx_uint_t empty;
    ngx_str_t cacheControl;
    ngx_str_t filename;
    ngx_str_t disposition; /* the Content-Disposition value, made from the file name at configuration time */
    /* This worker's view of the stub's current version; each worker keeps its own after the fork. */
    ngx_http_zelvor_tag_version_t* version;
} ngx_http_zelvor_tag_loc_conf_t;

static void* ngx_http_zelvor_tag_create_loc_conf(ngx_conf_t* cf);
static char* ngx_http_zelvor_tag_merge_loc_conf(ngx_conf_t* cf, void* parent, void* child);
static char* ngx_http_zelvor_tag_stub(ngx_conf_t* cf, ngx_command_t* cmd, void* conf);
static ngx_int_t ngx_http_zelvor_tag_handler(ngx_http_request_t* r);
static ngx_int_t ngx_http_zelvor_tag_init(ngx_conf_t* cf);

static ngx_http_output_body_filter_pt ngx_http_next_body_filter;

static ngx_conf_enum_t ngx_http_zelvor_tag_empty_values[] = {
    {ngx_string("serve"), NGX_HTTP_ZELVOR_TAG_EMPTY_SERVE},
    {ngx_string("refuse"), NGX_HTTP_ZELVOR_TAG_EMPTY_REFUSE},
    {ngx_null_string, 0},
};

static ngx_command_t ngx_http_zelvor_tag_commands[] = {
    {ngx_string("zelvor_tag_stub"), NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1, ngx_http_zelvor_tag_stub,
     NGX_HTTP_LOC_CONF_OFFSET, 0, NULL},
    {ngx_string("zelvor_tag_from"), NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_http_set_complex_value_slot, NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_zelvor_tag_loc_conf_t, from), NULL},
    {ngx_string("zelvor_tag_code_page"), NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_conf_set_num_slot, NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_zelvor_tag_loc_conf_t, codePage), NULL},
    {ngx_string("zelvor_tag_empty"), NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_conf_set_enum_slot, NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_zelvor_tag_loc_conf_t, empty),
     &ngx_http_zelvor_tag_empty_values},
    {ngx_string("zelvor_tag_cache_control"),
     NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1, ngx_conf_set_str_slot,
     NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_zelvor_tag_loc_conf_t, cacheControl), NULL},
    {ngx_string("zelvor_tag_filename"), NGX_HTTP_MAIN_CONF | NGX_HTTP_SRV_CONF | NGX_HTTP_LOC_CONF | NGX_CONF_TAKE1,
     ngx_conf_set_str_slot, NGX_HTTP_LOC_CONF_OFFSET, offsetof(ngx_http_zelvor_tag_loc_conf_t, filename), NULL},
    ngx_null_command,
};

static ngx_http_module_t ngx_http_zelvor_tag_module_ctx = {
    NULL, /* preconfiguration */
    ngx_http_zelvor_tag_init,
    NULL, /* create main configuration */
    NULL, /* init main configuration */
    NULL, /* create server configuration */
    NULL, /* merge server configuration */
    ngx_http_zelvor_tag_create_loc_conf,
    ngx_http_zelvor_tag_merge_loc_conf,
};

ngx_module_t ngx_http_zelvor_tag_module = {
    NGX_MODULE_V1,
    &ngx_http_zelvor_tag_module_ctx,
    ngx_http_zelvor_tag_commands,
    NGX_HTTP_MODULE,
    NULL, /* init master */
    NULL, /* init module */
    NULL, /* init process */
    NULL, /* init thread */
    NULL, /* exit thread */
    NULL, /* exit process */
    NULL, /* exit master */
    NGX_MODULE_V1_PADDING,
};

static void ngx_http_zelvor_tag_free_version(ngx_http_zelvor_tag_version_t* version) {
    if (version != NULL) {
        ngx_free(version->tableBytes);
        ngx_free(version->head);
        ngx_free(version);
    }
}

/* A configuration's pool ends at a reload or an exit: the version its workers kept goes with it. */
static void ngx_http_zelvor_tag_cleanup_conf(void* data) {
    ngx_http_zelvor_tag_loc_conf_t* conf = data;
    ngx_http_zelvor_tag_free_version(conf->version);
    conf->version = NULL;
}

static void* ngx_http_zelvor_tag_create_loc_conf(ngx_conf_t* cf) {
    ngx_http_zelvor_tag_loc_conf_t* conf = ngx_pcalloc(cf->pool, sizeof(ngx_http_zelvor_tag_loc_conf_t));
    if (conf == NULL) {
        return NULL;
    }
    /* ngx_pcalloc left stub, cacheControl, filename, disposition empty and version NULL. */
    conf->from = NGX_CONF_UNSET_PTR;
    conf->codePage = NGX_CONF_UNSET_UINT;
    conf->empty = NGX_CONF_UNSET_UINT;
    return conf;
}

/* A file name fit for a quoted Content-Disposition parameter: printable ASCII without a quote, a backslash or a path
   separator. */
static ngx_int_t ngx_http_zelvor_tag_filename_is_plain(ngx_str_t* name) {
    size_t i;
    if (name->len == 0 || name->len > 255) {
        return 0;
    }
    for (i = 0; i < name->len; i++) {
        u_char c = name->data[i];
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '/') {
            return 0;
        }
    }
    return 1;
}

static char* ngx_http_zelvor_tag_merge_loc_conf(ngx_conf_t* cf, void* parent, void* child) {
    ngx_http_zelvor_tag_loc_conf_t* prev = parent;
    ngx_http_zelvor_tag_loc_conf_t* conf = child;
    ngx_pool_cleanup_t* cleanup;
    u_char* slash;

    ngx_conf_merge_ptr_value(conf->from, prev->from, NULL);
    ngx_conf_merge_uint_value(conf->codePage, prev->codePage, 0);
    ngx_conf_merge_uint_value(conf->empty, prev->empty, NGX_HTTP_ZELVOR_TAG_EMPTY_SERVE);
    ngx_conf_merge_str_value(conf->cacheControl, prev->cacheControl, "");
    ngx_conf_merge_str_value(conf->filename, prev->filename, "");

    if (conf->codePage > 65535) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, "zelvor_tag_code_page must be 0 (printable ASCII) or a code page");
        return NGX_CONF_ERROR;
    }
    if (conf->codePage != 0) {
        /* The empty text passes in every code page the check knows: a fault names a page it cannot serve. */
        size_t length;
        ZelvorTagTextVerdict verdict = zelvor_check_tag_text("", 0, (unsigned)conf->codePage, NULL, 0, &length);
        if (verdict.fault != 0) {
            ngx_conf_log_error(NGX_LOG_EMERG, cf, 0, "zelvor_tag_code_page %ui: %s", conf->codePage,
                               zelvor_tag_fault_text(verdict.fault));
            return NGX_CONF_ERROR;
        }
    }
    if (conf->stub.len == 0) {
        return NGX_CONF_OK;
    }
    if (conf->from == NULL) {
        /* The default source: the query's "tag" argument, as `?tag=...`. */
        ngx_str_t value = ngx_string("$arg_tag");
        ngx_http_compile_complex_value_t ccv;
        conf->from = ngx_palloc(cf->pool, sizeof(ngx_http_complex_value_t));
        if (conf->from == NULL) {
            return NGX_CONF_ERROR;
        }
        ngx_memzero(&ccv, sizeof(ngx_http_compile_complex_value_t));
        ccv.cf = cf;
        ccv.value = &value;
        ccv.complex_value = conf->from;
        if (ngx_http_compile_complex_value(&ccv) != NGX_OK) {
            return NGX_CONF_ERROR;
        }
    }
    if (conf->filename.len == 0) {
        slash = (u_char*)ngx_strlchr(conf->stub.data, conf->stub.data + conf->stub.len, '/');
        conf->filename = conf->stub;
        while (slash != NULL) {
            conf->filename.data = slash + 1;
            conf->filename.len = conf->stub.data + conf->stub.len - conf->filename.data;
            slash = (u_char*)ngx_strlchr(conf->filename.data, conf->filename.data + conf->filename.len, '/');
        }
    }
    if (!ngx_http_zelvor_tag_filename_is_plain(&conf->filename)) {
        ngx_conf_log_error(NGX_LOG_EMERG, cf, 0,
                           "zelvor_tag_filename \"%V\" must be 1 to 255 printable ASCII characters without '\"', '\\' "
                           "or '/'",
                           &conf->filename);
        return NGX_CONF_ERROR;
    }
    conf->disposition.len = sizeof("attachment; filename=\"\"") - 1 + conf->filename.len;
    conf->disposition.data = ngx_pnalloc(cf->pool, conf->disposition.len);
    if (conf->disposition.data == NULL) {
        return NGX_CONF_ERROR;
    }
    ngx_sprintf(conf->disposition.data, "attachment; filename=\"%V\"", &conf->filename);

    cleanup = ngx_pool_cleanup_add(cf->pool, 0);
    if (cleanup == NULL) {
        return NGX_CONF_ERROR;
    }
    cleanup->handler = ngx_http_zelvor_tag_cleanup_conf;
    cleanup->data = conf;
    return NGX_CONF_OK;
}

static char* ngx_http_zelvor_tag_stub(ngx_conf_t* cf, ngx_command_t* cmd, void* conf) {
    ngx_http_zelvor_tag_loc_conf_t* zlcf = conf;
    ngx_http_core_loc_conf_t* clcf;
    ngx_str_t* value = cf->args->elts;
    (void)cmd;

    if (zlcf->stub.len != 0) {
        return "is duplicate";
    }
    zlcf->stub = value[1];
    if (zlcf->stub.len == 0) {
        return "needs a path";
    }
    /* A relative path is taken from nginx's prefix, as for every other file of its configuration. */
    if (ngx_conf_full_name(cf->cycle, &zlcf->stub, 0) != NGX_OK) {
        return NGX_CONF_ERROR;
    }
    clcf = ngx_http_conf_get_module_loc_conf(cf, ngx_http_core_module);
    clcf->handler = ngx_http_zelvor_tag_handler;
    return NGX_CONF_OK;
}

/* Sends `status` with the one-line `reason` as a plain-text body, so that a client or a person reading a log sees
   why the request was refused. */
static ngx_int_t ngx_http_zelvor_tag_refuse(ngx_http_request_t* r, ngx_uint_t status, u_char* reason, size_t length) {
    ngx_int_t rc;
    ngx_buf_t* b;
    ngx_chain_t out;

    ngx_log_error(NGX_LOG_INFO, r->connection->log, 0, "zelvor_tag: %*s", length, reason);
    r->headers_out.status = status;
    r->headers_out.content_length_n = length + 1;
    ngx_str_set(&r->headers_out.content_type, "text/plain");
    r->headers_out.content_type_len = r->headers_out.content_type.len;
    r->headers_out.content_type_lowcase = NULL;
    rc = ngx_http_send_header(r);
    if (rc == NGX_ERROR || rc > NGX_OK || r->header_only) {
        return rc;
    }
    b = ngx_create_temp_buf(r->pool, length + 1);
    if (b == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    b->last = ngx_cpymem(b->last, reason, length);
    *b->last++ = '\n';
    b->last_buf = (r == r->main) ? 1 : 0;
    b->last_in_chain = 1;
    out.buf = b;
    out.next = NULL;
    return ngx_http_output_filter(r, &out);
}

static ngx_int_t ngx_http_zelvor_tag_hex_digit(u_char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = (u_char)(c | 0x20);
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

/* Decodes a query argument as a form submits it: "%XX" is the byte XX and '+' a space. Returns the offset of a '%'
   not followed by two hexadecimal digits, or -1 when the whole text decoded; `out` needs `length` bytes. */
static ngx_int_t ngx_http_zelvor_tag_decode(const u_char* text, size_t length, u_char* out, size_t* outLength) {
    size_t i = 0, n = 0;
    while (i < length) {
        if (text[i] == '%') {
            ngx_int_t high = length - i > 2 ? ngx_http_zelvor_tag_hex_digit(text[i + 1]) : -1;
            ngx_int_t low = length - i > 2 ? ngx_http_zelvor_tag_hex_digit(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return (ngx_int_t)i;
            }
            out[n++] = (u_char)(high * 16 + low);
            i += 3;
        } else {
            out[n++] = text[i] == '+' ? ' ' : text[i];
            i++;
        }
    }
    *outLength = n;
    return -1;
}

/* Reads `length` bytes at `offset` whole, or fails. */
static ngx_int_t ngx_http_zelvor_tag_read(ngx_fd_t fd, u_char* buffer, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = pread(fd, buffer, length, offset);
        if (n < 0 && ngx_errno == NGX_EINTR) {
            continue;
        }
        if (n <= 0) {
            return NGX_ERROR;
        }
        buffer += n;
        length -= (size_t)n;
        offset += n;
    }
    return NGX_OK;
}

/* The worker's record of the version open at `fd`: the one it kept when the identity matches, else a new one read
   from `fd` (the headers and the certificate table), which replaces it. NULL when memory or a read fails. */
static ngx_http_zelvor_tag_version_t* ngx_http_zelvor_tag_find_version(ngx_http_request_t* r,
                                                                       ngx_http_zelvor_tag_loc_conf_t* conf,
                                                                       ngx_fd_t fd,
                                                                       ngx_http_zelvor_tag_identity_t* identity) {
    ngx_http_zelvor_tag_version_t* version = conf->version;
    u_char* head;
    size_t headSize;

    if (version != NULL && ngx_memcmp(&version->identity, identity, sizeof(*identity)) == 0) {
        return version;
    }
    version = ngx_calloc(sizeof(ngx_http_zelvor_tag_version_t), r->connection->log);
    if (version == NULL) {
        return NULL;
    }
    version->identity = *identity;
    headSize = identity->size < (off_t)ZELVOR_STAMP_HEAD_SIZE ? (size_t)identity->size : ZELVOR_STAMP_HEAD_SIZE;
    head = ngx_alloc(headSize > 0 ? headSize : 1, r->connection->log);
    if (head == NULL) {
        ngx_free(version);
        return NULL;
    }
    if (ngx_http_zelvor_tag_read(fd, head, headSize, 0) != NGX_OK) {
        ngx_log_error(NGX_LOG_ERR, r->connection->log, ngx_errno, "zelvor_tag: cannot read the headers of \"%V\"",
                      &conf->stub);
        ngx_free(head);
        ngx_free(version);
        return NULL;
    }
    version->status = zelvor_stamp_find_table(head, headSize, (uint64_t)identity->size, &version->table);
    if (version->status == ZELVOR_STAMP_OK) {
        /* find_table found both fields in the head it was given. */
        version->headLength = (size_t)version->table.directorySizeField + 4;
        version->head = head;
        head = NULL;
    }
    ngx_free(head);
    if (version->status == ZELVOR_STAMP_OK) {
        /* find_table bounds the table by the file's size and ZELVOR_STAMP_TABLE_LIMIT. */
        version->tableBytes = ngx_alloc(version->table.size > 0 ? (size_t)version->table.size : 1, r->connection->log);
        if (version->tableBytes == NULL) {
            ngx_free(version);
            return NULL;
        }
        if (ngx_http_zelvor_tag_read(fd, version->tableBytes, (size_t)version->table.size,
                                     (off_t)version->table.offset) != NGX_OK) {
            ngx_log_error(NGX_LOG_ERR, r->connection->log, ngx_errno,
                          "zelvor_tag: cannot read the certificate table of \"%V\"", &conf->stub);
            ngx_http_zelvor_tag_free_version(version);
            return NULL;
        }
    } else {
        ngx_log_error(NGX_LOG_ERR, r->connection->log, 0, "zelvor_tag: \"%V\" cannot be stamped: %s", &conf->stub,
                      zelvor_stamp_status_text(version->status));
    }
    /* Responses under way hold nothing of the old record: their plans and file descriptors are their own. */
    ngx_http_zelvor_tag_free_version(conf->version);
    conf->version = version;
    return version;
}

static ngx_int_t ngx_http_zelvor_tag_add_header(ngx_http_request_t* r, const char* key, ngx_str_t* value,
                                                ngx_table_elt_t** slot) {
    ngx_table_elt_t* h = ngx_list_push(&r->headers_out.headers);
    if (h == NULL) {
        return NGX_ERROR;
    }
    h->hash = 1;
    h->key.data = (u_char*)key;
    h->key.len = ngx_strlen(key);
    h->value = *value;
    h->lowcase_key = NULL;
    if (slot != NULL) {
        *slot = h;
    }
    return NGX_OK;
}

/* The entity tag: the file's version (modification time and size, in the form nginx gives a static file, so that
   machines serving copies of one file agree) and, for a tagged download, the MD5 of the stamped text. */
static ngx_int_t ngx_http_zelvor_tag_set_etag(ngx_http_request_t* r, ngx_http_zelvor_tag_identity_t* identity,
                                              const char* text, size_t textLength, ngx_int_t tagged) {
    u_char digest[16];
    ngx_md5_t md5;
    ngx_str_t value;
    u_char* p;

    value.data = ngx_pnalloc(r->pool, NGX_OFF_T_LEN + NGX_TIME_T_LEN + 2 * sizeof(digest) + 4);
    if (value.data == NULL) {
        return NGX_ERROR;
    }
    p = ngx_sprintf(value.data, "\"%xT-%xO", identity->mtimeSeconds, identity->size);
    if (tagged) {
        ngx_md5_init(&md5);
        ngx_md5_update(&md5, text, textLength);
        ngx_md5_final(digest, &md5);
        *p++ = '-';
        p = ngx_hex_dump(p, digest, sizeof(digest));
    }
    *p++ = '"';
    value.len = p - value.data;
    return ngx_http_zelvor_tag_add_header(r, "ETag", &value, &r->headers_out.etag);
}

/* The identity of the file open at `fd`; NGX_ERROR when fstat fails. */
static ngx_int_t ngx_http_zelvor_tag_identify(ngx_fd_t fd, ngx_file_info_t* fi,
                                              ngx_http_zelvor_tag_identity_t* identity) {
    if (ngx_fd_info(fd, fi) == NGX_FILE_ERROR) {
        return NGX_ERROR;
    }
    ngx_memzero(identity, sizeof(*identity));
    identity->device = fi->st_dev;
    identity->inode = fi->st_ino;
    identity->size = fi->st_size;
    identity->mtimeSeconds = fi->st_mtim.tv_sec;
    identity->mtimeNanoseconds = fi->st_mtim.tv_nsec;
    return NGX_OK;
}

/* Whether the file a response sends from is still the version it opened. A file renamed over keeps the opened one
   whole; a file written in place does not, and its bytes would mix two versions. */
static ngx_int_t ngx_http_zelvor_tag_unchanged(ngx_http_request_t* r, ngx_http_zelvor_tag_ctx_t* ctx) {
    ngx_file_info_t fi;
    ngx_http_zelvor_tag_identity_t now;
    if (ngx_http_zelvor_tag_identify(ctx->fd, &fi, &now) == NGX_OK &&
        ngx_memcmp(&now, &ctx->identity, sizeof(now)) == 0) {
        return 1;
    }
    ngx_log_error(NGX_LOG_ERR, r->connection->log, 0,
                  "zelvor_tag: the stub was written to while it was being sent; the response is cut off (replace "
                  "the stub by renaming a new file over it)");
    return 0;
}

/* Every piece of a response passes here, also when nginx resumes sending after the socket drained: a response whose
   file changed in place is cut off, so that the client sees an incomplete download rather than a mixed one. */
static ngx_int_t ngx_http_zelvor_tag_body_filter(ngx_http_request_t* r, ngx_chain_t* in) {
    ngx_int_t rc;
    ngx_http_zelvor_tag_ctx_t* ctx = ngx_http_get_module_ctx(r, ngx_http_zelvor_tag_module);
    if (ctx == NULL) {
        return ngx_http_next_body_filter(r, in);
    }
    if (!ngx_http_zelvor_tag_unchanged(r, ctx)) {
        return NGX_ERROR;
    }
    rc = ngx_http_next_body_filter(r, in);
    if (rc != NGX_ERROR && !ngx_http_zelvor_tag_unchanged(r, ctx)) {
        return NGX_ERROR;
    }
    return rc;
}

static ngx_int_t ngx_http_zelvor_tag_init(ngx_conf_t* cf) {
    ngx_http_next_body_filter = ngx_http_top_body_filter;
    ngx_http_top_body_filter = ngx_http_zelvor_tag_body_filter;
    return NGX_OK;
}

/* Copies the stamped file's first headLength bytes into `out`: the plan's changed bytes over the version's copy of
   the file's head (the pieces before the end of the head change no byte's position). */
static ngx_int_t ngx_http_zelvor_tag_copy_head(const ZelvorStampPlan* plan,
                                               const ngx_http_zelvor_tag_version_t* version, u_char* out) {
    uint64_t position = 0;
    size_t i;
    for (i = 0; i < plan->pieceCount && position < version->headLength; i++) {
        const ZelvorStampPiece* piece = &plan->pieces[i];
        uint64_t to = ngx_min(version->headLength, position + piece->length);
        if (piece->bytes != NULL) {
            ngx_memcpy(out + position, piece->bytes, (size_t)(to - position));
        } else if (piece->sourceOffset == position) {
            ngx_memcpy(out + position, version->head + position, (size_t)(to - position));
        } else {
            return NGX_ERROR;
        }
        position += piece->length;
    }
    return position >= version->headLength ? NGX_OK : NGX_ERROR;
}

/* Appends a buffer to the response's chain: memory when `bytes` is set, else `length` bytes of the file from
   `sourceOffset`. */
static ngx_chain_t* ngx_http_zelvor_tag_append(ngx_http_request_t* r, ngx_chain_t*** last, ngx_fd_t fd, ngx_str_t* name,
                                               const u_char* bytes, uint64_t sourceOffset, uint64_t length) {
    ngx_chain_t* link = ngx_alloc_chain_link(r->pool);
    ngx_buf_t* b = ngx_calloc_buf(r->pool);
    if (link == NULL || b == NULL) {
        return NULL;
    }
    if (bytes != NULL) {
        b->pos = (u_char*)bytes;
        b->last = b->pos + length;
        b->memory = 1;
    } else {
        b->file = ngx_pcalloc(r->pool, sizeof(ngx_file_t));
        if (b->file == NULL) {
            return NULL;
        }
        b->file->fd = fd;
        b->file->name = *name;
        b->file->log = r->connection->log;
        b->file_pos = (off_t)sourceOffset;
        b->file_last = (off_t)(sourceOffset + length);
        b->in_file = 1;
    }
    link->buf = b;
    link->next = NULL;
    **last = link;
    *last = &link->next;
    return link;
}

static ngx_int_t ngx_http_zelvor_tag_handler(ngx_http_request_t* r) {
    ngx_http_zelvor_tag_loc_conf_t* conf;
    ngx_str_t raw;
    u_char *decoded, *reason;
    char* stamped = NULL;
    size_t decodedLength = 0, stampedLength = 0, i;
    ngx_int_t rc, bad;
    ngx_fd_t fd;
    ngx_file_info_t fi;
    ngx_pool_cleanup_t* cleanup;
    ngx_pool_cleanup_file_t* clnf;
    ngx_http_zelvor_tag_identity_t identity;
    ngx_http_zelvor_tag_version_t* version = NULL;
    ngx_http_zelvor_tag_ctx_t* ctx;
    ZelvorStampPlan* plan = NULL;
    ZelvorStampPiece whole;
    const ZelvorStampPiece* pieces;
    size_t pieceCount;
    uint64_t outputSize;
    ngx_chain_t *out = NULL, **last = &out, *lastLink = NULL;
    static const size_t kReasonCapacity = 256;

    if (!(r->method & (NGX_HTTP_GET | NGX_HTTP_HEAD))) {
        return NGX_HTTP_NOT_ALLOWED;
    }
    rc = ngx_http_discard_request_body(r);
    if (rc != NGX_OK) {
        return rc;
    }
    conf = ngx_http_get_module_loc_conf(r, ngx_http_zelvor_tag_module);
    reason = ngx_pnalloc(r->pool, kReasonCapacity);
    if (reason == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    /* The tag: everything about it is checked before the file is touched. */
    if (ngx_http_complex_value(r, conf->from, &raw) != NGX_OK) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    decoded = ngx_pnalloc(r->pool, raw.len + 1);
    if (decoded == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    bad = ngx_http_zelvor_tag_decode(raw.data, raw.len, decoded, &decodedLength);
    if (bad >= 0) {
        return ngx_http_zelvor_tag_refuse(r, NGX_HTTP_BAD_REQUEST, reason,
                                          ngx_snprintf(reason, kReasonCapacity,
                                                       "install tag refused: '%%' not followed by two hexadecimal "
                                                       "digits at byte %i of the encoded tag",
                                                       bad) -
                                              reason);
    }
    if (decodedLength == 0 && conf->empty == NGX_HTTP_ZELVOR_TAG_EMPTY_REFUSE) {
        return ngx_http_zelvor_tag_refuse(
            r, NGX_HTTP_BAD_REQUEST, reason,
            ngx_snprintf(reason, kReasonCapacity, "install tag refused: this download needs a tag") - reason);
    }
    if (decodedLength > 0) {
        ZelvorTagTextVerdict verdict;
        stamped = ngx_pnalloc(r->pool, decodedLength);
        if (stamped == NULL) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
        verdict = zelvor_check_tag_text((const char*)decoded, decodedLength, (unsigned)conf->codePage, stamped,
                                        decodedLength, &stampedLength);
        if (verdict.fault != 0) {
            return ngx_http_zelvor_tag_refuse(
                r, NGX_HTTP_BAD_REQUEST, reason,
                ngx_snprintf(reason, kReasonCapacity, "install tag refused: %s (character %uz: U+%04XD)",
                             zelvor_tag_fault_text(verdict.fault), verdict.position, verdict.character) -
                    reason);
        }
    }

    /* The file: opened for this request and kept open until the response ends, so that a stub replaced meanwhile
       changes nothing of it. The path is the configured one; nothing of the request names a file. */
    fd = ngx_open_file(conf->stub.data, NGX_FILE_RDONLY | NGX_FILE_NONBLOCK, NGX_FILE_OPEN, 0);
    if (fd == NGX_INVALID_FILE) {
        ngx_err_t err = ngx_errno;
        ngx_log_error(NGX_LOG_ERR, r->connection->log, err, "zelvor_tag: " ngx_open_file_n " \"%V\" failed",
                      &conf->stub);
        return err == NGX_ENOENT || err == NGX_ENOTDIR ? NGX_HTTP_NOT_FOUND
               : err == NGX_EACCES                     ? NGX_HTTP_FORBIDDEN
                                                       : NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    cleanup = ngx_pool_cleanup_add(r->pool, sizeof(ngx_pool_cleanup_file_t));
    if (cleanup == NULL) {
        ngx_close_file(fd);
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    cleanup->handler = ngx_pool_cleanup_file;
    clnf = cleanup->data;
    clnf->fd = fd;
    clnf->name = conf->stub.data;
    clnf->log = r->pool->log;
    if (ngx_http_zelvor_tag_identify(fd, &fi, &identity) != NGX_OK) {
        ngx_log_error(NGX_LOG_CRIT, r->connection->log, ngx_errno, "zelvor_tag: " ngx_fd_info_n " \"%V\" failed",
                      &conf->stub);
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    if (!ngx_is_file(&fi)) {
        ngx_log_error(NGX_LOG_ERR, r->connection->log, 0, "zelvor_tag: \"%V\" is not a regular file", &conf->stub);
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }

    if (decodedLength == 0) {
        /* No tag: the stub as signed. */
        whole.sourceOffset = 0;
        whole.length = (uint64_t)identity.size;
        whole.bytes = NULL;
        pieces = &whole;
        pieceCount = identity.size > 0 ? 1 : 0;
        outputSize = (uint64_t)identity.size;
    } else {
        uint8_t* tail;
        ZelvorStampStatus status;
        version = ngx_http_zelvor_tag_find_version(r, conf, fd, &identity);
        if (version == NULL) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
        if (version->status != ZELVOR_STAMP_OK) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
        /* The plan points into itself and into the tail: both live in the request's pool, as long as the response. */
        plan = ngx_palloc(r->pool, sizeof(ZelvorStampPlan));
        tail = ngx_pnalloc(r->pool, ZELVOR_STAMP_TAIL_CAPACITY(stampedLength));
        if (plan == NULL || tail == NULL) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
        status = zelvor_stamp_plan(&version->table, version->tableBytes, stamped, stampedLength, tail,
                                   ZELVOR_STAMP_TAIL_CAPACITY(stampedLength), plan);
        if (status != ZELVOR_STAMP_OK) {
            ngx_log_error(NGX_LOG_ERR, r->connection->log, 0, "zelvor_tag: cannot stamp \"%V\": %s", &conf->stub,
                          zelvor_stamp_status_text(status));
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
        pieces = plan->pieces;
        pieceCount = plan->pieceCount;
        outputSize = plan->outputSize;
    }

    r->headers_out.status = NGX_HTTP_OK;
    r->headers_out.content_length_n = (off_t)outputSize;
    r->headers_out.last_modified_time = identity.mtimeSeconds;
    ngx_str_set(&r->headers_out.content_type, "application/octet-stream");
    r->headers_out.content_type_len = r->headers_out.content_type.len;
    r->headers_out.content_type_lowcase = NULL;
    if (ngx_http_zelvor_tag_set_etag(r, &identity, stamped, stampedLength, decodedLength > 0) != NGX_OK ||
        ngx_http_zelvor_tag_add_header(r, "Content-Disposition", &conf->disposition, NULL) != NGX_OK ||
        (conf->cacheControl.len > 0 &&
         ngx_http_zelvor_tag_add_header(r, "Cache-Control", &conf->cacheControl, NULL) != NGX_OK)) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    /* nginx's range filter cuts the chain of pieces; several ranges in one response need a single buffer. */
    r->allow_ranges = 1;
    r->single_range = 1;

    rc = ngx_http_send_header(r);
    if (rc == NGX_ERROR || rc > NGX_OK || r->header_only) {
        return rc;
    }
    ctx = ngx_palloc(r->pool, sizeof(ngx_http_zelvor_tag_ctx_t));
    if (ctx == NULL) {
        return NGX_HTTP_INTERNAL_SERVER_ERROR;
    }
    ctx->fd = fd;
    ctx->identity = identity;
    ngx_http_set_ctx(r, ctx, ngx_http_zelvor_tag_module);

    /* The headers through the last field stamping changes in them, as one memory buffer (headEnd: 0 where nothing
       is stamped); the pieces after them as the plan has them. */
    {
        uint64_t headEnd = 0, position = 0;
        if (plan != NULL) {
            u_char* head = ngx_pnalloc(r->pool, version->headLength);
            headEnd = version->headLength;
            if (head == NULL || ngx_http_zelvor_tag_copy_head(plan, version, head) != NGX_OK ||
                (lastLink = ngx_http_zelvor_tag_append(r, &last, fd, &conf->stub, head, 0, headEnd)) == NULL) {
                return NGX_HTTP_INTERNAL_SERVER_ERROR;
            }
        }
        for (i = 0; i < pieceCount; i++) {
            uint64_t from = ngx_max(headEnd, position), to = position + pieces[i].length;
            if (from < to) {
                lastLink = ngx_http_zelvor_tag_append(
                    r, &last, fd, &conf->stub, pieces[i].bytes != NULL ? pieces[i].bytes + (from - position) : NULL,
                    pieces[i].sourceOffset + (from - position), to - from);
                if (lastLink == NULL) {
                    return NGX_HTTP_INTERNAL_SERVER_ERROR;
                }
            }
            position += pieces[i].length;
        }
    }
    if (out == NULL) {
        /* An empty file: the response still ends. */
        ngx_chain_t* link = ngx_alloc_chain_link(r->pool);
        ngx_buf_t* b = ngx_calloc_buf(r->pool);
        if (link == NULL || b == NULL) {
            return NGX_HTTP_INTERNAL_SERVER_ERROR;
        }
        link->buf = b;
        link->next = NULL;
        out = link;
        lastLink = link;
    }
    lastLink->buf->last_buf = (r == r->main) ? 1 : 0;
    lastLink->buf->last_in_chain = 1;
    return ngx_http_output_filter(r, out);
}
