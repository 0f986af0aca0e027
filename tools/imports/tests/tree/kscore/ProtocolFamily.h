// what generated records build on
