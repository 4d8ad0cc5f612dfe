/*
 * Places the given components in one column inside area with a JUCE FlexBox. Each item asks for
 * 220 x 80 pixels with a 10-pixel top and left margin and never grows. The items keep their order
 * and stay in a single column.
 */
#include "editor/SettingsPageLayout.h"

namespace ORV
{
void layOutSettingsPage (juce::Rectangle<int> area, const juce::Array<juce::Component*>& items)
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    box.flexWrap = juce::FlexBox::Wrap::noWrap;
    box.alignContent = juce::FlexBox::AlignContent::stretch;
    box.alignItems = juce::FlexBox::AlignItems::center;
    box.justifyContent = juce::FlexBox::JustifyContent::flexStart;

    for (auto* c : items)
    {
        juce::FlexItem item (*c);
        item.width = 220.0f;
        item.height = 80.0f;
        item.minWidth = 0.0f;
        item.minHeight = 0.0f;
        item.margin = juce::FlexItem::Margin (10.0f, 0.0f, 0.0f, 10.0f);
        item.flexGrow = 0.0f;
        item.flexShrink = 1.0f;
        item.flexBasis = 0.0f;
        box.items.add (item);
    }

    // performLayout sets each component's bounds in place; with noWrap, items that do not fit in
    // the area's height stay in the one column instead of starting a second.
    box.performLayout (area);
}
} // namespace ORV
