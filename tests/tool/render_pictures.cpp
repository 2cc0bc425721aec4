// render_pictures: reads power pictures, one JSON text a line, and writes the
// text ambrel-status --text makes of each, then a line "--". Lets another
// implementation of the same rules (the Python module's) be checked against
// this one over pictures of its choosing.
#include <iostream>
#include <string>

#include "render.h"

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << text_report(line.c_str()) << "--\n";
    }
    return 0;
}
