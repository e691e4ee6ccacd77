#include "app/startup.hpp"

int main(int argc, char** argv) { return tarn::run(argc, argv); }
