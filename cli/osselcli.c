/*
 * osselcli - makes one PDF file smaller.
 *
 *   osselcli [options] input.pdf
 *
 * Options are the optimizer's option names with a leading '-'. The program
 * reads "help", "o" and "password" itself and hands everything else to the
 * optimizer. Messages go to standard error; the owner-password message goes
 * to standard output. Exit status: 1 after a help request or an argument
 * error, 5 when the input needs the owner password, otherwise the
 * optimizer's result (0 on success).
 */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ossel.h"
#include "tagopt.h"

/* Standard error is written unbuffered and flushed after every write, so the
 * messages appear in order with anything the optimizer's libraries print. */
static void print_err(const char *text) {
    fputs(text, stderr);
    fflush(stderr);
}

/* On a terminal the program draws one progress line that rewrites itself;
 * anywhere else (a pipe, a file, a test) its output is exactly the
 * optimizer's messages. */
typedef struct ProgressLine {
    int enabled;     /* standard error is a terminal */
    int shown;       /* a progress line is on the screen */
    int lastPercent; /* last percentage drawn, -1 for none */
    char phase[64];  /* the current phase, from the status line */
} ProgressLine;

static void progress_clear(ProgressLine *line) {
    if (line->enabled && line->shown) {
        print_err("\r\033[K");
        line->shown = 0;
        line->lastPercent = -1;
    }
}

static int32_t on_begin(void *userData) {
    ProgressLine *line = (ProgressLine *)userData;
    if (line != NULL) {
        line->lastPercent = -1;
    }
    return 0;
}

static int32_t on_end(void *userData) {
    ProgressLine *line = (ProgressLine *)userData;
    if (line != NULL) {
        progress_clear(line);
    }
    return 0;
}

static int32_t on_progress(void *userData, double fraction) {
    ProgressLine *line = (ProgressLine *)userData;
    int percent;
    char text[128];
    if (line == NULL || !line->enabled) {
        return 0;
    }
    if (!(fraction >= 0.0)) {
        fraction = 0.0;
    }
    if (fraction > 1.0) {
        fraction = 1.0;
    }
    percent = (int)(fraction * 100.0);
    if (percent == line->lastPercent) {
        return 0;
    }
    line->lastPercent = percent;
    snprintf(text, sizeof text, "\r\033[K%s %3d%%", line->phase[0] != '\0' ? line->phase : "Working...", percent);
    print_err(text);
    line->shown = 1;
    return 0;
}

static int32_t on_error(void *userData, const char *text) {
    if (userData != NULL) {
        progress_clear((ProgressLine *)userData);
    }
    print_err(text);
    return 0;
}

static int32_t on_message(void *userData, const char *text) {
    if (userData != NULL) {
        progress_clear((ProgressLine *)userData);
    }
    print_err(text);
    return 0;
}

/* Phase lines come without a line end. */
static int32_t on_status(void *userData, const char *text) {
    ProgressLine *line = (ProgressLine *)userData;
    if (line != NULL) {
        progress_clear(line);
        snprintf(line->phase, sizeof line->phase, "%s", text != NULL ? text : "");
    }
    print_err(text);
    print_err("\n");
    return 0;
}

/* "15.5 KB" style size for the closing summary. */
static void format_size(double bytes, char *out, size_t size) {
    if (bytes < 1024.0) {
        snprintf(out, size, "%.0f B", bytes);
    } else if (bytes < 1024.0 * 1024.0) {
        snprintf(out, size, "%.1f KB", bytes / 1024.0);
    } else if (bytes < 1024.0 * 1024.0 * 1024.0) {
        snprintf(out, size, "%.1f MB", bytes / (1024.0 * 1024.0));
    } else {
        snprintf(out, size, "%.2f GB", bytes / (1024.0 * 1024.0 * 1024.0));
    }
}

/* One line after a successful run on a terminal: sizes and the saving. */
static void print_summary(const char *input, const char *output) {
    struct stat in, out;
    char inText[32], outText[32], line[4096 + 128];
    double change;
    if (stat(input, &in) != 0 || stat(output, &out) != 0 || !S_ISREG(out.st_mode)) {
        return;
    }
    format_size((double)in.st_size, inText, sizeof inText);
    format_size((double)out.st_size, outText, sizeof outText);
    change = in.st_size > 0 ? ((double)out.st_size - (double)in.st_size) * 100.0 / (double)in.st_size : 0.0;
    snprintf(line, sizeof line, "%s: %s -> %s (%+.0f%%)\n", input, inText, outText, change);
    print_err(line);
}

/* Which heading of the option listing a name belongs under. */
enum { GROUP_IMAGES, GROUP_CLEANUP, GROUP_ENCRYPTION, GROUP_OUTPUT, GROUP_PRESETS, GROUP_COUNT };

static int option_group(const char *name, size_t length) {
    static const char *const encryption[] = {"encrypt", "ownerPass", "openPass", "keyLength", NULL};
    static const char *const presets[] = {"screen", "minsize", "lossless", "smallest", NULL};
    static const char *const images[] = {"ColorTransform", "ColorPredictor", "ProcessAllDepths",
                                         "DownsampleLowQualityJPEG", NULL};
    size_t k;
    for (k = 0; presets[k] != NULL; ++k) {
        if (strlen(presets[k]) == length && strncmp(name, presets[k], length) == 0) {
            return GROUP_PRESETS;
        }
    }
    for (k = 0; encryption[k] != NULL; ++k) {
        if (strlen(encryption[k]) == length && strncmp(name, encryption[k], length) == 0) {
            return GROUP_ENCRYPTION;
        }
    }
    if (length > 5 && strncmp(name, "allow", 5) == 0) {
        return GROUP_ENCRYPTION;
    }
    if (length > 6 && strncmp(name, "Remove", 6) == 0) {
        return GROUP_CLEANUP;
    }
    for (k = 0; k + 5 <= length; ++k) {
        if (strncmp(name + k, "Image", 5) == 0) {
            return GROUP_IMAGES;
        }
    }
    for (k = 0; images[k] != NULL; ++k) {
        if (strlen(images[k]) == length && strncmp(name, images[k], length) == 0) {
            return GROUP_IMAGES;
        }
    }
    return GROUP_OUTPUT;
}

/* Prints the option listing grouped under headings. The listing has two
 * lines per option (the name with its type, then its description), in name
 * order; each entry keeps its order within its group. */
static void print_usage(tagopt_handle *h) {
    static const char *const headings[GROUP_COUNT] = {"Images", "Cleanup", "Encryption", "Output and other options",
                                                      "Presets"};
    char *listing = tagopt_usage(h, 0);
    int group;
    print_err("usage: osselcli [options] input.pdf\n");
    if (listing == NULL) {
        return;
    }
    for (group = 0; group < GROUP_COUNT; ++group) {
        const char *p = listing;
        int headed = 0;
        while (*p != '\0') {
            const char *headEnd = strchr(p, '\n');
            const char *textEnd;
            size_t nameLength;
            if (headEnd == NULL) {
                break;
            }
            textEnd = strchr(headEnd + 1, '\n');
            if (textEnd == NULL) {
                textEnd = headEnd + 1 + strlen(headEnd + 1);
            }
            nameLength = strcspn(p + 1, " <\n");
            /* The callback record is set by programs, not on the command line. */
            if (p[0] == '-' && option_group(p + 1, nameLength) == group &&
                !(nameLength == 15 && strncmp(p + 1, "StatusCallbacks", 15) == 0)) {
                if (!headed) {
                    fprintf(stderr, "\n%s:\n", headings[group]);
                    headed = 1;
                }
                fprintf(stderr, "  %.*s\n", (int)(headEnd - p), p);
                if (textEnd > headEnd + 1) {
                    fprintf(stderr, "      %.*s\n", (int)(textEnd - headEnd - 1), headEnd + 1);
                }
            }
            p = *textEnd == '\0' ? textEnd : textEnd + 1;
        }
    }
    fflush(stderr);
    free(listing);
}

/* The text, or NULL when it is NULL or empty. */
static const char *null_if_empty(const char *text) { return (text == NULL || text[0] == '\0') ? NULL : text; }

/* The reading core decodes JPEG 2000 images with OpenJPEG, which takes its
 * number of threads from the environment. Unless the user set it, it gets
 * the run's own (every core for 0), so that such a decode, which happens on
 * the writing thread, uses the other cores too; "-Threads 1" keeps one. The
 * decoded samples are the same for every count. Set before any thread
 * exists. */
static void share_jpeg2000_threads(tagopt_handle *h) {
    const char *value = tagopt_get(h, "Threads");
    char *end = NULL;
    long threads = value != NULL && value[0] != '\0' ? strtol(value, &end, 10) : 0;
    char text[24];
    if (getenv("OPJ_NUM_THREADS") != NULL || (end != NULL && *end != '\0') || threads == 1 || threads < 0 ||
        threads > 256) {
        return;
    }
    if (threads == 0) {
        (void)setenv("OPJ_NUM_THREADS", "ALL_CPUS", 0);
    } else {
        snprintf(text, sizeof text, "%ld", threads);
        (void)setenv("OPJ_NUM_THREADS", text, 0);
    }
}

int main(int argc, char **argv) {
    tagopt_handle *h = tagopt_initialize(ossel_get_opts(), 0);
    int n = tagopt_argv(h, argc, argv, 0);

    /* Help is answered before the arguments are judged, so it works without
     * an input file. */
    const char *help = tagopt_get(h, "help");
    if (help != NULL && help[0] != '\0') {
        char *text;
        if (strcmp(help, "usage") == 0) {
            print_usage(h);
            tagopt_release(h);
            return 1;
        }
        text = tagopt_help(h, help);
        print_err("Help for option ");
        print_err(help);
        print_err("\n");
        print_err(text != NULL ? text : "No such option");
        print_err("\n");
        free(text);
        tagopt_release(h);
        return 1;
    }

    if (n != 2) {
        print_err("Error processing command line arguments\n");
        if (h != NULL) {
            print_err(h->error_text);
            /* The option library's message has no line end of its own. */
            if (h->error_text[0] != '\0' && h->error_text[strlen(h->error_text) - 1] != '\n') {
                print_err("\n");
            }
        }
        print_err("Try 'osselcli -h' for the options.\n");
        tagopt_release(h);
        return 1;
    }

    {
        const char *input = argv[1];
        const char *output = tagopt_get(h, "o");
        const char *ownerPassword;
        const char *userPassword;
        const char *report;
        StatusCallbackRecord callbacks;
        ProgressLine line;
        int result;

        if (output == NULL || output[0] == '\0') {
            print_err("Error: no output filename\n");
            tagopt_release(h);
            return 1;
        }

        memset(&line, 0, sizeof line);
        line.enabled = isatty(STDERR_FILENO);
        line.lastPercent = -1;
        callbacks.userData = &line;
        callbacks.begin = on_begin;
        callbacks.end = on_end;
        callbacks.progress = on_progress;
        callbacks.error = on_error;
        callbacks.message = on_message;
        callbacks.status = on_status;
        (void)tagopt_put(h, "StatusCallbacks", (const char *)&callbacks);

        share_jpeg2000_threads(h);
        ownerPassword = null_if_empty(tagopt_get(h, "password"));
        /* The option table has no "userpassword" and the command line cannot
         * add one, so this stays NULL; it is read for callers that extend
         * the table. */
        userPassword = null_if_empty(tagopt_get(h, "userpassword"));

        if (ossel_check_encrypted(input, userPassword, ownerPassword) != 0) {
            fputs("ERROR: The PDF file is encrypted and the correct owner password was not provided\n", stdout);
            fflush(stdout);
            result = OSSEL_ERR_PERMISSION;
        } else {
            result = ossel_process_encrypted(input, output, userPassword, ownerPassword, h);
            progress_clear(&line);
            if (result == 0 && line.enabled) {
                print_summary(input, output);
            }
            /* A report is written by every run that got past the settings,
             * failed ones included. */
            report = tagopt_get(h, "report");
            if (report != NULL && report[0] != '\0' && result != OSSEL_ERR_ARGUMENTS) {
                print_err("Report: ");
                print_err(report);
                print_err("\n");
            }
        }

        tagopt_release(h);
        return result;
    }
}
