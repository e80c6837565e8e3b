/* widgetd: the demo product's program.  Reads its configuration file (the
 * path is its one argument), prints the port and home it found there, and
 * exits 0; exit 1 when the file cannot be read or lacks either line. */
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: widgetd CONFIG\n");
        return 1;
    }
    FILE *config = fopen(argv[1], "r");
    if (!config) {
        perror(argv[1]);
        return 1;
    }
    char line[256], port[256] = "", home[256] = "";
    while (fgets(line, sizeof line, config)) {
        line[strcspn(line, "\n")] = '\0';
        if (strncmp(line, "port=", 5) == 0) snprintf(port, sizeof port, "%s", line + 5);
        if (strncmp(line, "home=", 5) == 0) snprintf(home, sizeof home, "%s", line + 5);
    }
    fclose(config);
    if (!port[0] || !home[0]) {
        fprintf(stderr, "widgetd: %s needs port= and home= lines\n", argv[1]);
        return 1;
    }
    printf("widgetd: listening on port [%s], home [%s]\n", port, home);
    return 0;
}
