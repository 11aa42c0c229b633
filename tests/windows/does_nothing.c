/* A program that the shell's "open" can start and that ends at once: the success case. */
int main(void) {
    return 0;
}
