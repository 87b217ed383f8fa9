// placeholder so the library builds before its first source
