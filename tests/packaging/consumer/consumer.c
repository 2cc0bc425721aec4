#include <stdio.h>
#include <string.h>

#include <ambrel.h>

int main(void)
{
    const char *text = ambrel_status();
    if (text == NULL || text[0] != '{' || strlen(text) > 16383) {
        return 1;
    }
    puts(text);
    ambrel_free_string(text);
    /* The watch, as the installed header declares it: NULL where changes cannot be heard. */
    ambrel_watch *watch = ambrel_watch_open();
    if (watch != NULL && ambrel_watch_wait(watch, 0) < 0) {
        return 1;
    }
    ambrel_watch_close(watch);
    return 0;
}
