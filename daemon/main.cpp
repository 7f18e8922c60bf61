// Program entry of the daemon builds; everything lives in the daemon library.
int vigentd_main(int argc, char **argv);

int main(int argc, char **argv) { return vigentd_main(argc, argv); }
