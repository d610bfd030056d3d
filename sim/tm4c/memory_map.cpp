#include "memory_map.h"

#include <cstdio>

namespace sim {

namespace {

// The data sheet's memory map, peripheral region and private peripheral bus, in address order.
const std::vector<MapBlock> kBlocks = {
    {0x40000000, 0x1000, "WDT0"},         {0x40001000, 0x1000, "WDT1"},
    {0x40004000, 0x1000, "GPIOA"},        {0x40005000, 0x1000, "GPIOB"},
    {0x40006000, 0x1000, "GPIOC"},        {0x40007000, 0x1000, "GPIOD"},
    {0x40008000, 0x1000, "SSI0"},         {0x40009000, 0x1000, "SSI1"},
    {0x4000A000, 0x1000, "SSI2"},         {0x4000B000, 0x1000, "SSI3"},
    {0x4000C000, 0x1000, "UART0"},        {0x4000D000, 0x1000, "UART1"},
    {0x4000E000, 0x1000, "UART2"},        {0x4000F000, 0x1000, "UART3"},
    {0x40010000, 0x1000, "UART4"},        {0x40011000, 0x1000, "UART5"},
    {0x40012000, 0x1000, "UART6"},        {0x40013000, 0x1000, "UART7"},
    {0x40020000, 0x1000, "I2C0"},         {0x40021000, 0x1000, "I2C1"},
    {0x40022000, 0x1000, "I2C2"},         {0x40023000, 0x1000, "I2C3"},
    {0x40024000, 0x1000, "GPIOE"},        {0x40025000, 0x1000, "GPIOF"},
    {0x40028000, 0x1000, "PWM0"},         {0x40029000, 0x1000, "PWM1"},
    {0x4002C000, 0x1000, "QEI0"},         {0x4002D000, 0x1000, "QEI1"},
    {0x40030000, 0x1000, "TIMER0"},       {0x40031000, 0x1000, "TIMER1"},
    {0x40032000, 0x1000, "TIMER2"},       {0x40033000, 0x1000, "TIMER3"},
    {0x40034000, 0x1000, "TIMER4"},       {0x40035000, 0x1000, "TIMER5"},
    {0x40036000, 0x1000, "WTIMER0"},      {0x40037000, 0x1000, "WTIMER1"},
    {0x40038000, 0x1000, "ADC0"},         {0x40039000, 0x1000, "ADC1"},
    {0x4003C000, 0x1000, "COMP"},         {0x40040000, 0x1000, "CAN0"},
    {0x40041000, 0x1000, "CAN1"},         {0x4004C000, 0x1000, "WTIMER2"},
    {0x4004D000, 0x1000, "WTIMER3"},      {0x4004E000, 0x1000, "WTIMER4"},
    {0x4004F000, 0x1000, "WTIMER5"},      {0x40050000, 0x1000, "USB"},
    {0x40058000, 0x1000, "GPIOA (AHB)"},  {0x40059000, 0x1000, "GPIOB (AHB)"},
    {0x4005A000, 0x1000, "GPIOC (AHB)"},  {0x4005B000, 0x1000, "GPIOD (AHB)"},
    {0x4005C000, 0x1000, "GPIOE (AHB)"},  {0x4005D000, 0x1000, "GPIOF (AHB)"},
    {0x400AF000, 0x1000, "EEPROM"},       {0x400F9000, 0x1000, "SYSEXC"},
    {0x400FC000, 0x1000, "HIB"},          {0x400FD000, 0x1000, "FLASH"},
    {0x400FE000, 0x1000, "SYSCTL"},       {0x400FF000, 0x1000, "UDMA"},
    {0xE0000000, 0x1000, "ITM"},          {0xE0001000, 0x1000, "DWT"},
    {0xE0002000, 0x1000, "FPB"},          {0xE000E000, 0x1000, "SCS"},
    {0xE0040000, 0x1000, "TPIU"},         {0xE00FF000, 0x1000, "ROM table"},
};

const MapBlock *find(uint32_t addr)
{
    for (const MapBlock &b : kBlocks)
        if (addr >= b.base && addr - b.base < b.size)
            return &b;
    return nullptr;
}

} // namespace

const std::vector<MapBlock> &memory_map() { return kBlocks; }

std::optional<BlockAddress> block_at(uint32_t addr)
{
    // Each word of the bit-band alias stands for one bit of the peripheral region.
    constexpr uint32_t kAlias = 0x42000000, kAliasEnd = 0x44000000, kRegion = 0x40000000;
    if (addr >= kAlias && addr < kAliasEnd) {
        const uint32_t target = kRegion + (addr - kAlias) / 32;
        if (const MapBlock *b = find(target))
            return BlockAddress{std::string(b->name) + " bit-band", target - b->base};
        return std::nullopt;
    }
    if (const MapBlock *b = find(addr))
        return BlockAddress{b->name, addr - b->base};
    return std::nullopt;
}

} // namespace sim
