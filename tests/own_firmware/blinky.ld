MEMORY
{
    rom (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
    ram (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}
SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > rom
    .bss (NOLOAD) : { *(.bss*) *(COMMON) } > ram
    stack_end = ORIGIN(ram) + LENGTH(ram);
}
